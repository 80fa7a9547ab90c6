// Runs vx_xa in a fresh directory: its configuration directory, run
// directory and trace file are the test's own.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zvx_instance_files.h"

namespace xatest {

// Gives each test its own temporary tree and runs vx_xa in it as a real process. The constructor
// makes the directories, run() passes input and collects output through files in the root, and the
// destructor deletes the tree. The environment is set in the child alone, so the test process
// keeps its own. A file that cannot be opened reads as empty text.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

class XaTest : public ::testing::Test {
 protected:
  XaTest() {
    char tmpl[] = "/tmp/zvxxa.XXXXXX";
    char* p = mkdtemp(tmpl);
    root = p ? p : "";
    config = root + "/config/";
    std::filesystem::create_directories(config);
    host = zvx_xa::localShortHostName();
  }
  ~XaTest() override {
    // Takes the error instead of throwing, since an exception leaving a destructor would end the
    // program.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  std::string file(const std::string& name) const { return config + name; }
  std::string instanceFile(const std::string& instance) const { return config + host + "_vx_" + instance + ".xml"; }

  // vx_xa with the arguments, the text on standard input.
  Result run(const std::vector<std::string>& args, const std::string& input = "") {
    Result r;
    std::string outPath = root + "/out.txt", errPath = root + "/err.txt", inPath = root + "/in.txt";
    // Input comes from a file, not a pipe, so a program that exits without reading it cannot block
    // the test.
    writeFile(inPath, input);
    pid_t pid = fork();
    if (pid == 0) {
      setenv("ZVX_CONFIG_DIR", config.c_str(), 1);
      setenv("ZVX_RUN_DIR", root.c_str(), 1);
      setenv("ZVX_TRACE_FILE", (root + "/trace.log").c_str(), 1);
      setenv("ZVX_TRACE", trace.c_str(), 1);
      int in = open(inPath.c_str(), O_RDONLY);
      int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> argv;
      std::string program = VX_XA_PATH;
      argv.push_back(program.data());
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
      // from the test process.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is reported as in a shell: signal 11 gives 139, which no expected status
    // equals.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
  }

  std::string root, config, host;
  // A test may change it before calling run().
  std::string trace = "*=0x80";
};

}  // namespace xatest
