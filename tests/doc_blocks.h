#pragma once
// The examples of a markdown document as the tests load them: the text of the first fenced block
// of a language after a heading, so that a document and its test cannot drift apart.
#include <fstream>
#include <sstream>
#include <string>

namespace doc_blocks {

inline std::string ReadDoc(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Empty when the heading or a block after it is missing.
inline std::string Block(const std::string& doc, const std::string& heading, const std::string& lang) {
  const std::size_t at = doc.find(heading);
  if (at == std::string::npos) return "";
  const std::string fence = "```" + lang + "\n";
  const std::size_t open = doc.find(fence, at);
  if (open == std::string::npos) return "";
  const std::size_t begin = open + fence.size(), end = doc.find("\n```", begin - 1);
  return end == std::string::npos ? "" : doc.substr(begin, end + 1 - begin);
}

}  // namespace doc_blocks
