// With tidy_clash_planted_b.cpp, a planted pair of batches whose file-local helpers
// share a name: read in one merged unit they do not compile.
namespace {
int helper() { return 1; }
}  // namespace

int planted_a() { return helper(); }
