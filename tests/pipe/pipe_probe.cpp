// Stands in for zvxaqmux when the agent starts its child: reports its command
// line and its open descriptors on the first output descriptor, then waits
// for the end of its first input and exits with 3.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  const int in0 = std::atoi(argv[2]);
  const int out0 = std::atoi(argv[3]);
  std::string report;
  for (int i = 0; i < argc; ++i) report += std::string(argv[i]) + "\n";
  std::vector<int> fds;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(d);
    while (struct dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = std::atoi(e->d_name);
      if (fd != own) fds.push_back(fd);
    }
    ::closedir(d);
  }
  std::sort(fds.begin(), fds.end());
  report += "fds";
  for (int fd : fds) report += " " + std::to_string(fd);
  report += "\n";
  if (::write(out0, report.data(), report.size()) < 0) return 4;
  ::close(out0);
  char c;
  while (::read(in0, &c, 1) > 0) {
  }
  return 3;
}
