/*
 * Writes a workflow text to a temporary file, has an embedded Python script examine it, and parses
 * the JSON the script prints. Errors that bash or jq find inside the blocks come back as data for
 * the caller to compare, while a script that fails as a whole fails the test here.
 */
#include "support/workflow_check.hpp"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "proc/proc.hpp"
#include "support/sandbox.hpp"

namespace kest::test {

namespace {

// Debian's interpreter: it has PyYAML.
constexpr const char* kPython = "/usr/bin/python3";

// The script splits each line of a run block into shell words and takes the first word after `jq`
// that does not start with a dash: `cat f | jq -r '.name'` gives `.name`. Treating punctuation as
// separate words keeps `|` and parentheses from sticking to `jq`. A line whose quotes do not close
// on it raises ValueError and is passed over.
constexpr const char* kInspect = R"py(import json, shlex, subprocess, sys
import yaml

def jq_filters(script):
    """The filter argument of every jq call in a run block."""
    found = []
    for line in script.splitlines():
        try:
            lexer = shlex.shlex(line, posix=True, punctuation_chars=True)
            lexer.whitespace_split = True
            words = list(lexer)
        except ValueError:
            continue
        for i, word in enumerate(words):
            if word != "jq":
                continue
            for arg in words[i + 1:]:
                if not arg.startswith("-"):
                    found.append(arg)
                    break
    return found

doc = yaml.safe_load(open(sys.argv[1], encoding="utf-8"))
jobs, detail, runs, errors = [], {}, [], []
filters, jq_errors = [], []
for name, job in doc["jobs"].items():
    jobs.append(name)
    detail[name] = {"needs": job.get("needs"), "runs-on": job.get("runs-on"),
                    "os": job.get("strategy", {}).get("matrix", {}).get("os")}
    for step in job["steps"]:
        if "run" in step:
            runs.append(step["run"])
            checked = subprocess.run(["bash", "-n"], input=step["run"], text=True, capture_output=True)
            if checked.returncode != 0:
                errors.append(name + ": " + checked.stderr)
            for f in jq_filters(step["run"]):
                filters.append(f)
                # Compiled, never run: `empty` feeds it nothing.
                compiled = subprocess.run(["jq", "-n", "empty | (" + f + ")"], text=True, capture_output=True)
                if compiled.returncode != 0:
                    jq_errors.append(name + ": " + compiled.stderr)
# YAML reads the key `on` as true.
trigger = doc.get(True, doc.get("on"))
print(json.dumps({"jobs": jobs, "detail": detail, "runs": runs, "bash_errors": errors,
                  "jq_filters": filters, "jq_errors": jq_errors,
                  "trigger": sorted(trigger) if isinstance(trigger, (dict, list)) else [trigger]}))
)py";

}  // namespace

Json inspect_workflow(const std::string& text) {
  // The process id in the name keeps test processes running at the same time from sharing a file.
  const auto file = std::filesystem::temp_directory_path() / ("kest-workflow-" + std::to_string(::getpid()) + ".yml");
  std::ofstream(file, std::ios::binary) << text;
  const auto out = proc_run(cmd_new(kPython, {"-c", kInspect, file.string()}), Logger{"t", "t", std::nullopt});
  // Removed before the outcome is checked, so a failed inspection leaves no file behind.
  std::filesystem::remove(file);
  EXPECT_TRUE(out && out->succeeded()) << (out ? out->stderr_text : out.error().message);
  // EXPECT_TRUE does not stop the function, so this return keeps the parser from seeing the output
  // of a failed run.
  if (!out || !out->succeeded()) return nullptr;
  auto value = json_parse(out->stdout_text);
  EXPECT_TRUE(value) << out->stdout_text;
  return value ? *value : Json();
}

}  // namespace kest::test
