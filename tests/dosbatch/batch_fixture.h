// Fixture of the dosbatch scenario tests: drive C: on a temporary directory, a
// TOOLS directory on PATH whose programs are links to the fakedoor stand-in, and
// a run of dosbatch (or quillset) with that environment.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace fs = std::filesystem;

inline std::string read_host_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

class BatchFixture : public ::testing::Test {
 protected:
  fs::path drive_c;
  fs::path tools;
  fs::path log;
  fs::path plan;
  std::vector<std::pair<std::string, std::string>> extra_env;

  void SetUp() override {
    char pattern[] = "/tmp/dosbatch-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    drive_c = pattern;
    tools = drive_c / "TOOLS";
    fs::create_directory(tools);
    log = drive_c / "fake.log";
    plan = drive_c / "fake.plan";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(drive_c, ignored);
  }

  // A program on PATH that is the stand-in under another name.
  void add_tool(const std::string& name) {
    fs::create_symlink(std::string(QUILL_BIN) + "/fakedoor", tools / name);
  }
  // A file below drive C:'s root, written byte for byte.
  void put(const std::string& relative, const std::string& bytes) {
    fs::path p = drive_c / relative;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string log_text() { return read_host_file(log); }

  ProgramRun run(const std::string& program, const std::vector<std::string>& args,
                 const std::string& cwd_below_c = "", const std::string& input = "") {
    ProgramRun r;
    r.argv = {std::string(QUILL_BIN) + "/" + program};
    for (const std::string& a : args) r.argv.push_back(a);
    r.cwd = (drive_c / cwd_below_c).string();
    r.input = input;
    r.env = {{"QUILL_DRIVE_C", drive_c.string()},
             {"PATH", tools.string()},
             {"FAKEDOOR_LOG", log.string()},
             {"FAKEDOOR_PLAN", plan.string()}};
    for (const auto& kv : extra_env) {
      bool replaced = false;
      for (auto& e : r.env) {
        if (e.first == kv.first) {
          e.second = kv.second;
          replaced = true;
        }
      }
      if (!replaced) r.env.push_back(kv);
    }
    r.timeout_ms = 30000;
    EXPECT_TRUE(run_program(r)) << program << " did not end";
    return r;
  }
  ProgramRun dosbatch(const std::vector<std::string>& args, const std::string& cwd_below_c = "") {
    return run("dosbatch", args, cwd_below_c);
  }
};
