// The broker product's level from the host's package database. The query
// programs run without a shell; their output is filtered here the way the
// product's query pipelines filter it (a grep with letter case ignored, then an
// awk that prints one field of the lines matching its pattern).
#include <map>
#include <string>
#include <vector>

#include "zvx_hostroot.h"
#include "zvx_selfdiscovery.h"

namespace {

constexpr size_t kLevelWidth = 8;

char fold(char c, bool ignoreCase) { return (ignoreCase && c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Pattern of literal characters and "." (any one character), found anywhere in the line.
bool contains(const std::string& line, const char* pattern, bool ignoreCase) {
  const size_t plen = std::char_traits<char>::length(pattern);
  if (plen == 0) return true;
  if (line.size() < plen) return false;
  // A "." needs a character to stand on: "5." is found in "5.3" but not in a line that ends in
  // "5".
  for (size_t start = 0; start + plen <= line.size(); ++start) {
    size_t i = 0;
    while (i < plen && (pattern[i] == '.' || fold(line[start + i], ignoreCase) == fold(pattern[i], ignoreCase))) ++i;
    if (i == plen) return true;
  }
  return false;
}

// A newline at the end adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

// awk's $n: with a one-character separator every occurrence splits; with the
// default, runs of blanks and tabs separate and leading ones are skipped.
std::string field(const std::string& line, char separator, int n) {
  if (n <= 0) return line;
  int index = 0;
  size_t pos = 0;
  // Example: field 2 of "trbx60-6.0.2-1" split at '-' is "6.0.2". Two separators in a row enclose
  // an empty field, which still counts.
  if (separator) {
    for (;;) {
      size_t end = line.find(separator, pos);
      if (++index == n) return line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      if (end == std::string::npos) return std::string();
      pos = end + 1;
    }
  }
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (pos < line.size()) {
    while (pos < line.size() && blank(line[pos])) ++pos;
    if (pos >= line.size()) break;
    size_t end = pos;
    while (end < line.size() && !blank(line[end])) ++end;
    if (++index == n) return line.substr(pos, end - pos);
    pos = end;
  }
  return std::string();
}

std::string firstWord(const std::string& text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  size_t pos = 0;
  while (pos < text.size() && blank(text[pos])) ++pos;
  size_t end = pos;
  while (end < text.size() && !blank(text[end])) ++end;
  return text.substr(pos, end - pos);
}

}  // namespace

const std::vector<ZVX_PackageQuery>& ZVX_LinuxPackageQueries() {
  // The four entries share one command line, so ZVX_FindProductLevel runs it once and filters the
  // same output four times. Order matters: the search stops at the first entry that fills the
  // product level, and the entry at index 1 is the one that can set corePackageFlag.
  static const std::vector<ZVX_PackageQuery> queries = {
      {"/bin/rpm", {"rpm", "-qa", nullptr, nullptr}, "trbx60", "trbx6", '-', 2, 1},
      {"/bin/rpm", {"rpm", "-qa", nullptr, nullptr}, "trbx.ib.core", "trbx.ib.core", '-', 2, 0},
      {"/bin/rpm", {"rpm", "-qa", nullptr, nullptr}, "trbx.ev.core", "trbx.ev.core", '-', 2, 0},
      {"/bin/rpm", {"rpm", "-qa", nullptr, nullptr}, "trbx61", "trbx6", '-', 2, 1},
  };
  return queries;
}

const std::vector<ZVX_PackageQuery>& ZVX_SolarisPackageQueries() {
  // These entries have no grep pattern, so a non-zero exit status rejects the query whatever was
  // printed. The separator 0 selects splitting at runs of blanks. Index 1 is tied to
  // corePackageFlag here as well.
  static const std::vector<ZVX_PackageQuery> queries = {
      {"/usr/bin/pkginfo", {"pkginfo", "-x", "trbx60", nullptr}, nullptr, "6.0", 0, 2, 1},
      {"/usr/bin/pkginfo", {"pkginfo", "-x", "trbxIb", nullptr}, nullptr, "5.", 0, 2, 0},
      {"/usr/bin/pkginfo", {"pkginfo", "-x", "trbxEv", nullptr}, nullptr, "5.", 0, 2, 0},
      {"/usr/bin/pkginfo", {"pkginfo", "-x", "trbx61", nullptr}, nullptr, "6.1", 0, 2, 1},
      {"/usr/bin/pkginfo", {"pkginfo", "-x", "dunv", nullptr}, nullptr, "Version", 0, 3, 0},
      {"/usr/bin/pkginfo", {"pkginfo", "-x", "dunvb", nullptr}, nullptr, "Version", 0, 3, 0},
      {"/usr/bin/pkginfo", {"pkginfo", "-x", "velkor", nullptr}, nullptr, "Version", 0, 3, 0},
      {"/usr/bin/pkginfo", {"pkginfo", "trbx", nullptr, nullptr}, nullptr, "Version", 0, 6, 0},
  };
  return queries;
}

// Returns 1 when the pipeline as a whole would succeed, which does not mean that a word was found;
// callers must test word for empty too.
int ZVX_MatchPackageQuery(const ZVX_PackageQuery& query, const std::string& output, int exitStatus,
                          std::string& word) {
  word.clear();
  std::vector<std::string> lines = splitLines(output);
  if (query.grepPattern) {
    // The pipeline's status is grep's: it fails when no line is selected.
    std::vector<std::string> kept;
    for (const std::string& l : lines)
      if (contains(l, query.grepPattern, true)) kept.push_back(l);
    if (kept.empty()) return 0;
    lines.swap(kept);
  } else if (exitStatus != 0) {
    return 0;
  }
  std::string printed;
  for (const std::string& l : lines) {
    // This match respects letter case, unlike the grep before it: a line "TRBX60-6.0.2-1" passes
    // the grep for "trbx60" but not the pattern "trbx6", which leaves word empty with a result of
    // 1.
    if (!contains(l, query.awkPattern, false)) continue;
    printed += field(l, query.fieldSeparator, query.field);
    printed += '\n';
  }
  // The word is taken from the printed fields of all matching lines together, so an empty field on
  // the first line lets a later line supply it.
  word = firstWord(printed);
  if (word.size() > kLevelWidth) word.resize(kLevelWidth);
  return 1;
}

ZVX_ProductLevelResult ZVX_FindProductLevel(ZVX_ProgramRunner& runner, const std::vector<ZVX_PackageQuery>& queries,
                                            bool solaris) {
  struct Run {
    int started = 0;
    int status = -1;
    std::string output;
  };
  std::map<std::string, Run> runs;  // one run per distinct command line
  ZVX_ProductLevelResult result;
  // Index of the last query tried. The loop ends as soon as productLevel is filled, so when a
  // level was found this is the query that supplied it.
  int last = -1;
  for (size_t i = 0; i < queries.size() && result.productLevel.empty(); ++i) {
    const ZVX_PackageQuery& q = queries[i];
    last = static_cast<int>(i);
    std::vector<std::string> argv;
    // The key joins program and arguments with NUL characters, so that the arguments "a", "b" and
    // the single argument "ab" give different keys.
    std::string key = q.program;
    for (const char* const* a = q.args; a < q.args + 4 && *a; ++a) {
      argv.emplace_back(*a);
      key += '\0';
      key += *a;
    }
    auto it = runs.find(key);
    if (it == runs.end()) {
      Run r;
      r.started = runner.run(ZVX_HostPath(q.program), argv, r.output, r.status);
      // A program that did not start is stored as a failed run, so later queries with the same
      // command line reuse the failure instead of trying again.
      if (!r.started) r.status = -1;
      it = runs.emplace(key, std::move(r)).first;
    }
    std::string word;
    // A match with an empty word counts as no match, and the search goes on. A query that fills
    // versionText does not end the loop; a later one of that kind overwrites the text.
    if (!ZVX_MatchPackageQuery(q, it->second.output, it->second.status, word) || word.empty()) continue;
    (q.fillsVersionText ? result.versionText : result.productLevel) = word;
  }

  // Must be taken before versionText is replaced by "n/a" below, or it would be true in every
  // case.
  const bool versionFound = !result.versionText.empty();
  if (solaris && result.productLevel == "2") result.productLevel = "2.1";
  if (result.productLevel.empty()) {
    result.productLevel = "n/a";
    if (result.versionText.empty()) result.noPackage = 1;
  }
  if (result.versionText.empty()) result.versionText = "n/a";
  // productLevel is not empty by now, as "n/a" stands in for a missing level. The tests below
  // compare this one character: a Linux level "6.0.2" found at index 1 sets the flag if a version
  // text was found too.
  const char first = result.productLevel[0];
  if (solaris) {
    if (first >= '2' && last == 1) result.corePackageFlag = 1;
  } else if (versionFound && first > '4' && last == 1) {
    result.corePackageFlag = 1;
  }
  return result;
}
