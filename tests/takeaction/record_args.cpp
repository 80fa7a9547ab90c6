// Stand-in for a broker component program: appends what it was given to the
// file named by ZVX_RECORD_FILE, then sleeps ZVX_RECORD_SLEEP_MS and exits
// with ZVX_RECORD_EXIT (default 0).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "-";
}
}  // namespace

int main(int argc, char** argv) {
  std::string record = std::string("program ") + argv[0] + "\n";
  record += std::string("mark ") + env("TRBX_PROFILE_MARK") + "\n";
  record += std::string("mark2 ") + env("TRBX_PROFILE_MARK2") + "\n";
  for (int i = 1; i < argc; ++i) record += std::string("arg ") + argv[i] + "\n";
  record += "end\n";
  const char* file = std::getenv("ZVX_RECORD_FILE");
  if (file) {
    int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ssize_t w = write(fd, record.data(), record.size());
      (void)w;
      close(fd);
    }
  }
  if (const char* ms = std::getenv("ZVX_RECORD_SLEEP_MS")) usleep(static_cast<useconds_t>(std::atol(ms)) * 1000);
  const char* code = std::getenv("ZVX_RECORD_EXIT");
  return code ? std::atoi(code) : 0;
}
