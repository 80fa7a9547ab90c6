/*
 * Builds a subnode's name from a base name, up to four bytes of the agent id and the collector's
 * node type, joined by colons, and keeps a blank-padded copy of fixed width.
 */
#include "zvx_subnode.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "zvx_collector.h"

ZVX_Subnode::ZVX_Subnode(const char* name, const char* agentId, ZVX_Collector* c) : collector(c) {
  std::string suffix = ":";
  suffix += agentId ? std::string(agentId).substr(0, 4) : "";
  suffix += ":";
  suffix += c ? c->getNodeType() : "";
  if (suffix.size() > static_cast<size_t>(kNodeNameMax)) suffix.resize(kNodeNameMax);
  // The suffix takes its space first and the base name is shortened to what remains, so the id and
  // type survive long names.
  size_t room = kNodeNameMax - suffix.size();
  std::string base = name ? std::string(name) : std::string();
  if (base.size() > room) {
    // Never cut inside a UTF-8 character.
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  for (char& ch : base)
    if (ch == ' ') ch = '_';
  std::string full = base + suffix;
  std::snprintf(nodeName, sizeof nodeName, "%s", full.c_str());
  std::memset(originNode, ' ', kOriginNodeWidth);
  std::memcpy(originNode, nodeName, std::strlen(nodeName));
  originNode[kOriginNodeWidth] = '\0';
}
