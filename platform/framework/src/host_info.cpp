// Host information for subnode registration.
#include <zvxfw/vond1.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {
// Answers the three host queries from static buffers that compute fills once, on whichever query
// comes first. call_once makes concurrent first callers wait until the buffers are complete. Later
// calls return the same pointers, so a changed host name or network shows only after a restart.
std::once_flag once;
char hostInfo[256];
char location[1];
char address[INET_ADDRSTRLEN];

void compute() {
  if (gethostname(hostInfo, sizeof hostInfo - 1) != 0) snprintf(hostInfo, sizeof hostInfo, "localhost");
  hostInfo[sizeof hostInfo - 1] = '\0';
  location[0] = '\0';
  snprintf(address, sizeof address, "127.0.0.1");
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  for (struct ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK)) continue;
    const auto* in = reinterpret_cast<const struct sockaddr_in*>(i->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    if (inet_ntop(AF_INET, &in->sin_addr, address, sizeof address)) break;
    snprintf(address, sizeof address, "127.0.0.1");
  }
  freeifaddrs(list);
}
}  // namespace

extern "C" {
char* VOND1_GetInfo(void) {
  std::call_once(once, compute);
  return hostInfo;
}
char* VOND1_GetLocation(void) {
  std::call_once(once, compute);
  return location;
}
char* VOND1_GetAddress(void) {
  std::call_once(once, compute);
  return address;
}
}
