// See tidy_clash_planted_a.cpp.
namespace {
int helper() { return 2; }
}  // namespace

int planted_b() { return helper(); }
