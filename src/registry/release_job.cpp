/*
 * Builds the YAML of one GitHub Actions job by plain concatenation. The artifact fragments are
 * filled in first and stay empty without a pattern, so one sequence of appends serves both forms.
 * The spaces inside the literals are YAML structure and must stay aligned across fragments.
 */
#include "registry/release_job.hpp"

namespace kest {

std::string registry_release_job(const std::vector<std::string>& needs,
                                 std::optional<std::string_view> artifact_pattern) {
  std::string joined;
  for (std::size_t i = 0; i < needs.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += needs[i];
  }
  std::string download;
  std::string attach;
  std::string assets;
  if (artifact_pattern) {
    download = "      - uses: actions/download-artifact@v8\n"
               "        with:\n"
               "          pattern: " + std::string(*artifact_pattern) + "\n"
               "          path: dist\n"
               "          merge-multiple: true\n";
    // Indented for the "then" branch below; the "||" keeps a refused upload from ending the step,
    // so the loop reaches the remaining files.
    attach = "            # Attach any missing files; existing assets are never replaced.\n"
             "            for f in dist/*; do\n"
             "              gh release upload \"$GITHUB_REF_NAME\" \"$f\" || echo \"$f is already attached; left unchanged.\"\n"
             "            done\n";
    assets = " dist/*";
  }
  std::string out;
  out += "\n";
  out += "  github-release:\n";
  out += "    needs: [" + joined + "]\n";
  out += "    runs-on: ubuntu-latest\n";
  out += "    permissions:\n";
  out += "      contents: write\n";
  out += "    steps:\n";
  out += "      - uses: actions/checkout@v7\n";
  out += download;
  out += "      - name: Release notes from CHANGELOG.md\n";
  out += "        shell: bash\n";
  out += "        run: |\n";
  out += "          version=\"${GITHUB_REF_NAME#v}\"\n";
  out += "          awk -v v=\"$version\" '\n";
  // index() compares literally, so dots are no wildcards, and the brackets keep 1.2.3 from
  // matching "## [1.2.30]".
  out += "            /^## \\[/ { if (found) exit; if (index($0, \"[\" v \"]\")) { found = 1; next } }\n";
  out += "            found { print }\n";
  out += "          ' CHANGELOG.md > notes.md\n";
  out += "          [ -s notes.md ] || echo \"Release $GITHUB_REF_NAME\" > notes.md\n";
  out += "      - name: Create the GitHub release (never modifies an existing one)\n";
  out += "        shell: bash\n";
  out += "        env:\n";
  out += "          GH_TOKEN: ${{ github.token }}\n";
  out += "        run: |\n";
  out += "          if gh release view \"$GITHUB_REF_NAME\" > /dev/null 2>&1; then\n";
  out += "            echo \"Release $GITHUB_REF_NAME already exists.\"\n";
  out += attach;
  out += "          else\n";
  // With --verify-tag, gh stops if the tag is missing from the remote instead of creating it.
  out += "            gh release create \"$GITHUB_REF_NAME\" --verify-tag --title \"$GITHUB_REF_NAME\" --notes-file notes.md" +
         assets + "\n";
  out += "          fi\n";
  return out;
}

}  // namespace kest
