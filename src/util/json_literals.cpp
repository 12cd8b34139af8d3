#include <nlohmann/json.hpp>

// The build's copy of nlohmann/json.hpp declares its two string literals and leaves
// their definitions here (CMakeLists.txt says why); with the installed header as it
// is, they are its own inline functions.
#ifdef KVARO_JSON_LITERALS_OUT_OF_LINE
nlohmann::json nlohmann::literals::json_literals::operator"" _json(const char* s, std::size_t n) {
  return nlohmann::json::parse(s, s + n);
}

nlohmann::json::json_pointer nlohmann::literals::json_literals::operator"" _json_pointer(const char* s, std::size_t n) {
  return nlohmann::json::json_pointer(std::string(s, n));
}
#endif
