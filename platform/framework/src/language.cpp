// Language service over ICU converters.
#include <zvxfw/wal2.h>

#include <langinfo.h>
#include <locale.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <unicode/ucnv.h>

#include "internal.h"

// Finds the code page number of the environment's charset and translates text between code pages
// through ICU converters. WAL2_CodepageForCharset turns a charset name into a number for both the
// locale object and the cached localCodepage, which fall back to 367 when it gives 0. The caller
// owns the object from WAL2_GetLocale until WAL2_ReleaseLocale deletes it; translation needs no
// such object.
struct WAL2_Locale {
  int codepage;
  char charset[64];
};

namespace {

struct Known {
  int cp;
  const char* name;
};
// Code pages whose ICU converter name is not simply "ibm-<n>".
const Known kKnown[] = {
    {1208, "UTF-8"},     {819, "ISO-8859-1"},  {367, "US-ASCII"},   {5348, "windows-1252"},
    {1392, "GB18030"},   {5488, "GB18030"},    {943, "Shift_JIS"},  {954, "EUC-JP"},
    {970, "EUC-KR"},     {1386, "GBK"},        {912, "ISO-8859-2"}, {923, "ISO-8859-15"},
    {1200, "UTF-16BE"},  {1202, "UTF-16LE"},   {1232, "UTF-32BE"},  {1234, "UTF-32LE"},
};

// The table goes first: 1208 gives "UTF-8", while 850 is not listed and becomes "ibm-850".
std::string converterName(int cp) {
  for (const Known& k : kKnown)
    if (k.cp == cp) return k.name;
  return "ibm-" + std::to_string(cp);
}

struct Converter {
  UConverter* c = nullptr;
  explicit Converter(const std::string& name) {
    UErrorCode err = U_ZERO_ERROR;
    c = ucnv_open(name.c_str(), &err);
    if (U_FAILURE(err)) {
      if (c) ucnv_close(c);
      c = nullptr;
    }
  }
  ~Converter() {
    if (c) ucnv_close(c);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
};

// newlocale with an empty name reads the environment itself, so the result does not depend on an
// earlier setlocale, and the process's global locale stays as it is.
std::string localCharset() {
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) loc = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return "US-ASCII";
  // Copied into a string before freelocale, because the returned text belongs to the locale
  // object.
  std::string cs = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  return cs.empty() ? "US-ASCII" : cs;
}

}  // namespace

namespace zvxfw {
int localCodepage() {
  static const int cp = [] {
    int n = WAL2_CodepageForCharset(localCharset().c_str());
    return n > 0 ? n : 367;
  }();
  return cp;
}
}  // namespace zvxfw

extern "C" {

int WAL2_CodepageForCharset(const char* charset) {
  if (!charset || !*charset) return 0;
  Converter conv(charset);
  if (!conv.c) return 0;
  UErrorCode err = U_ZERO_ERROR;
  const char* canonical = ucnv_getName(conv.c, &err);
  if (U_SUCCESS(err) && canonical) {
    for (const Known& k : kKnown) {
      UErrorCode e2 = U_ZERO_ERROR;
      const char* kc = ucnv_getCanonicalName(k.name, "", &e2);
      if (k.cp == 5488) continue;  // 1392 is the number of GB18030
      if (U_SUCCESS(e2) && kc && strcmp(kc, canonical) == 0) return k.cp;
    }
  }
  // Without a match in the table, the number ICU records for the converter counts; 0 tells the
  // caller that there is none.
  err = U_ZERO_ERROR;
  int ccsid = ucnv_getCCSID(conv.c, &err);
  return (U_SUCCESS(err) && ccsid > 0) ? ccsid : 0;
}

int WAL2_GetLocale(WAL2_Locale** out) {
  if (!out) return 1;
  auto* l = new (std::nothrow) WAL2_Locale;
  if (!l) return 2;
  std::string cs = localCharset();
  snprintf(l->charset, sizeof l->charset, "%s", cs.c_str());
  // Taken from the stored name, which may have been cut to 63 bytes, so that both fields describe
  // the same charset.
  int cp = WAL2_CodepageForCharset(l->charset);
  l->codepage = cp > 0 ? cp : 367;
  *out = l;
  return 0;
}

int WAL2_GetLocaleCodepageId(WAL2_Locale* locale) { return locale ? locale->codepage : 0; }

void WAL2_ReleaseLocale(WAL2_Locale* locale) { delete locale; }

// Returns 1 for bad arguments, 2 for input that cannot be converted, 3 when out is too small and 4
// without a usable converter; outLength stays 0 on each of these. The terminator is written only
// if room is left: 5 result bytes in an outSize of 5 succeed without one, so callers must go by
// outLength.
int WAL2_TranslateString(int fromCp, const char* in, int inLength, int toCp, char* out, int outSize,
                         int* outLength) {
  if (outLength) *outLength = 0;
  if (!out || outSize <= 0 || inLength < 0 || (!in && inLength > 0)) return 1;
  if (inLength == 0) {
    out[0] = '\0';
    return 0;
  }
  if (fromCp == toCp) {
    if (inLength > outSize) return 3;
    memcpy(out, in, static_cast<size_t>(inLength));
    if (inLength < outSize) out[inLength] = '\0';
    if (outLength) *outLength = inLength;
    return 0;
  }
  Converter from(converterName(fromCp)), to(converterName(toCp));
  if (!from.c || !to.c) return 4;
  UErrorCode err = U_ZERO_ERROR;
  // ICU's default callbacks would put substitution characters in place of bad input; with STOP the
  // conversion fails instead and the call returns 2.
  ucnv_setToUCallBack(from.c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  ucnv_setFromUCallBack(to.c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err)) return 4;
  char* target = out;
  const char* source = in;
  ucnv_convertEx(to.c, from.c, &target, out + outSize, &source, in + inLength, nullptr, nullptr, nullptr,
                 nullptr, true, true, &err);
  int written = static_cast<int>(target - out);
  if (err == U_BUFFER_OVERFLOW_ERROR) return 3;
  if (U_FAILURE(err)) return 2;
  if (written < outSize) out[written] = '\0';
  if (outLength) *outLength = written;
  return 0;
}
}
