// Compiles only after unit_alone_planted_a.cpp in one unity batch: it uses the
// helper without including anything. The unit-alone check must report it.
std::size_t planted_length() { return planted::greeting().size(); }
