// XML utilities: dotted paths over a parsed tree and the procedural interface.
#pragma once
#include <cstring>
#include <memory>
#include <string>

#include "zrj_tree.h"

enum : unsigned {
  ZRJERR_SUCC = 0,
  ZRJERR_FAILINIT = 1,
  ZRJERR_FAILTERMINATE = 2,
  ZRJERR_ERROR_NOTEXIST = 3,
  ZRJERR_PARSE_ERROR = 4,
  ZRJERR_INVALID_POINTER = 5,
  ZRJERR_INVALID_HANDLE = 6,
  ZRJERR_INVALID_DATALEN = 7,
  ZRJERR_INVALID_INDEX = 8,
  ZRJERR_EMPTY_FIELD = 9,
  ZRJERR_INVALID_FIELD_NAME = 10,
  ZRJERR_UNKNOWN_FIELD = 11,
  ZRJERR_CONVERSION_FAILED = 12,
  ZRJERR_NOT_ARRAY = 13,
  ZRJERR_PARENT_IS_ABSENT = 14,
};

constexpr int ZRJ_GETFIELD_NOTINDEX = -1;
constexpr int ZRJ_GETFIELD_PARENT = -3;
constexpr long ZRJ_GETFIELDINFO_PARENT = -1;

struct ZRJERROR {
  unsigned code;
  char text[400];
};

struct ZRJFIELDINFO {
  char name[257];
};

// One step of a path.
class CZRJPathItem {
 public:
  enum TYPE { WILDCARD = 0, ELEMENT = 1, ATTRIBUTE = 2 };

  bool isAttribute() const { return type == ATTRIBUTE; }

  std::unique_ptr<CZRJPathItem> next;  // the rest of the path
  long index = -1;
  CZRJString name;
  CZRJString filterName;
  CZRJString filterValue;
  TYPE type = ELEMENT;
};

class CZRJPath {
 public:
  CZRJPath() = default;
  ~CZRJPath() { clear(); }
  CZRJPath(const CZRJPath&) = delete;
  CZRJPath& operator=(const CZRJPath&) = delete;

  void clear();
  // Parses a dotted path; true when it is valid (a null or blank text is the empty path).
  bool parse(const char* text);
  CZRJPathItem* begin() const { return head.get(); }
  CZRJPathItem* tail() const { return last; }
  unsigned size() const { return count; }
  // Appends an item taking the three strings over; a wildcard after a wildcard is dropped.
  bool push_back(CZRJPathItem::TYPE type, CZRJString& name, CZRJString& filterName, CZRJString& filterValue,
                 long index);
  void append(std::unique_ptr<CZRJPathItem> item);
  // Reads "digits blanks ]" from p; the position behind ']' or null.
  static const char* parseIndex(const char* p, const char* end, long& index);

 private:
  std::unique_ptr<CZRJPathItem> head;
  CZRJPathItem* last = nullptr;  // the last of head's chain
  unsigned count = 0;
};

// Path search over a tree (no state).
class CZRJParser {
 public:
  static unsigned getStringField(CZRJPath& path, const CZRJNode* node, const char* text, const CZRJString** value);
  // The same with the text's path parsed already (a text "@name" alone is
  // looked up without its path: parsed may then be null).
  static unsigned getStringField(const CZRJPath* parsed, const CZRJNode* node, const char* text,
                                 const CZRJString** value);
  // True for a text "@name" alone, which getStringField reads without a path.
  static bool isOwnAttribute(const char* text) { return text && text[0] == '@' && text[1] && !std::strpbrk(text + 1, ". ["); }
  static const CZRJNode* searchExactField(const CZRJNode* node, const CZRJPathItem* item, bool mustExist);
  static bool hasFilter(const CZRJNode* node, const CZRJString& name, const CZRJString& value);
  // 0 plain, 1 filter, 2 index, 3 index and filter.
  static int getPathItemFieldType(const CZRJPathItem* item);
  static unsigned getFieldInfo(const CZRJNode* node, ZRJFIELDINFO& info);
  static const CZRJNode* getChild(const CZRJNode* node, unsigned i);
};

bool zrjSucc(unsigned rc);
unsigned zrjInitialize();
unsigned zrjTerminate();
unsigned zrjParseMessage(const void* buffer, unsigned length, CZRJNode*& handle);
// Parses a document with the reader settings and checks of zrjParseMessage,
// handing its events to handler (content and error handler) instead of
// building a tree; ZRJERR_SUCC when it parsed without an error. A handler
// that throws ends the parse as an error.
unsigned zrjParseEvents(const void* buffer, unsigned length, xercesc::DefaultHandler& handler);
// The calling thread's UTF-8 transcoder, the one its tree parses use (null
// when there is none; a tree parse then fails).
xercesc::XMLTranscoder* zrjThreadTranscoder();
// n UTF-16 units as UTF-8 into out, as the tree holds its texts (ASCII
// directly, the rest through transcoder); false when it cannot be done.
bool zrjTranscode(xercesc::XMLTranscoder* transcoder, const XMLCh* src, size_t n, std::string& out);
unsigned zrjCloseHandle(CZRJNode*& handle);
unsigned zrjGetLastError(unsigned rc, ZRJERROR& error);
unsigned zrjGetString(const CZRJNode* node, const char* path, const char** value);
unsigned zrjGetULong(const CZRJNode* node, const char* path, unsigned long* value);
unsigned zrjGetUInt64(const CZRJNode* node, const char* path, unsigned long long* value);
unsigned zrjGetDouble(const CZRJNode* node, const char* path, double* value);
unsigned zrjGetField(const CZRJNode* node, const char* path, int index, CZRJNode** out);
unsigned zrjGetArrayLength(const CZRJNode* node, const char* path, unsigned long* count);
unsigned zrjGetFieldInfo(const CZRJNode* node, long index, ZRJFIELDINFO& info);
