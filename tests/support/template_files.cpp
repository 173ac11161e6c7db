/*
 * Builds fixed scaffold settings and looks up generated files by exact path; the lookups return
 * into the caller's vector, which must outlive the result.
 */
#include "support/template_files.hpp"

#include <gtest/gtest.h>

namespace kest::test {

ScaffoldSettings scaffold_settings(std::string name, bool cli, Target target, std::string description) {
  ScaffoldSettings s;
  s.name = std::move(name);
  s.description = std::move(description);
  s.date = "2031-05-06";
  s.year = "2031";
  s.cli = cli;
  s.target = target;
  return s;
}

const FileText* find_file(const std::vector<FileText>& files, std::string_view path) {
  for (const auto& f : files)
    if (f.path == path) return &f;
  return nullptr;
}

const std::string& content_of(const std::vector<FileText>& files, std::string_view path) {
  if (const FileText* file = find_file(files, path)) return file->content;
  // This failure does not stop the test, so a static empty string gives the reference something
  // lasting.
  ADD_FAILURE() << "no file " << path;
  static const std::string none;
  return none;
}

}  // namespace kest::test
