// Helpers that the modes of apigen share.
#pragma once

#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

namespace apigen {

namespace fs = std::filesystem;

// Prints "apigen --kinds: message", or "apigen: message" when the mode is empty, and ends with
// status 1. As it never returns, callers need no return value after it.
[[noreturn]] inline void Fatal(const std::string& mode, const std::string& msg) {
  std::cerr << "apigen" << (mode.empty() ? "" : " " + mode) << ": " << msg << "\n";
  std::exit(1);
}

// C++ keywords, which no member may be named after.
inline const std::set<std::string>& CppKeywords() {
  // Built once, on the first call, and shared by reference afterwards.
  static const std::set<std::string> k = {
      "alignas", "alignof", "and", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch", "char",
      "class", "compl", "concept", "const", "consteval", "constexpr", "constinit", "const_cast", "continue",
      "co_await", "co_return", "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast",
      "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if", "inline",
      "int", "long", "mutable", "namespace", "new", "noexcept", "not", "nullptr", "operator", "or", "private",
      "protected", "public", "register", "reinterpret_cast", "requires", "return", "short", "signed", "sizeof",
      "static", "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local", "throw",
      "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile",
      "wchar_t", "while", "xor"};
  return k;
}

// A C++ string literal.
inline std::string Quote(const std::string& s) {
  // Only quotes and backslashes are escaped: a"b becomes "a\"b". Other characters pass unchanged,
  // so the text must not contain line breaks.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Writes the file only when its content changes (keeps rebuilds incremental).
inline void WriteIfChanged(const fs::path& p, const std::string& content) {
  // Binary mode makes the comparison byte for byte. A file that cannot be opened, such as one not
  // yet made, skips the comparison and is written.
  std::ifstream in(p, std::ios::binary);
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    // Returning here leaves the file's time stamp alone, and that is what build tools look at.
    if (ss.str() == content) return;
  }
  // The stream does not create missing folders, so this has to come first.
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) Fatal("", "cannot write " + p.string());
}

}  // namespace apigen
