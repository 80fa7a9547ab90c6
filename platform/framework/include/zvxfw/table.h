// Table managers of the framework's table layer.
//
// A table is one TableManager subclass (one instance per table for the whole
// process) and one ylorv subclass (zvxfw/ylorv.h). The table's init function
// makes the manager with its application and table name and a one-line
// description of what its rows hold (what the console's table list shows),
// and registers it:
//
//   class my_manager : public TableManager {
//    public:
//     my_manager() : TableManager("ZVX", "ZVXTXMPL", "one row per example") {}
//     ylorv* CreateYlorv(RequestDetail* d, ContextInfo* c) override { return new my_agent(d, c, this); }
//   };
//   unsigned long my_init() { auto* m = new my_manager; return TableManager::RegisterWithManager(m); }
//
// The framework calls CreateYlorv once per request and owns the object from
// then on (it destroys it through its virtual destructor). Requests that follow
// pushed events are on the manager's list of active requests while they last;
// a producer pushes rows to them like this (AddDataToEvent of a table):
//
//   lock();
//   YlorvListIter it(RequestList());
//   while (ylorv* y = it.Next()) {
//     auto* r = static_cast<my_agent*>(y);                  // every request is the table's
//     ylorv::UseHandle(r->Handle()); r->AddData(rows, n);   // the table's AddData
//     code = r->Dispatch(); r->ClearCount(); r->Drop();
//   }
//   unlock();
//
// Lock order: a manager's lock comes before the framework's internal locks
// (follower queues, handle table); nothing the framework does under it takes
// another manager's lock. The lock is recursive, so a push from inside a push
// of the same table (a message logged while adding rows) does not dead-lock.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "ylorv.h"

class YlorvList {
 public:
  size_t Count() const { return items_.size(); }

 private:
  friend class TableManager;
  friend class YlorvListIter;
  std::vector<ylorv*> items_;
};

// Walks a YlorvList in list order; Next() gives null at the end.
class YlorvListIter {
 public:
  explicit YlorvListIter(YlorvList* list) : list_(list) {}
  explicit YlorvListIter(YlorvList& list) : list_(&list) {}
  ylorv* Next() { return (list_ && pos_ < list_->items_.size()) ? list_->items_[pos_++] : nullptr; }
  void Reset() { pos_ = 0; }

 private:
  YlorvList* list_;
  size_t pos_ = 0;
};

class TableManager {
 public:
  TableManager(const char* application, const char* table, const char* description = "");
  TableManager(const TableManager&) = delete;
  TableManager& operator=(const TableManager&) = delete;
  virtual ~TableManager();
  // Called once when the framework ends its main loop; the default does nothing.
  virtual void Shutdown(unsigned long how);
  virtual ylorv* CreateYlorv(RequestDetail* detail, ContextInfo* context) = 0;

  // Makes the table known to the framework: 0, ZVXFW_RC_BAD_ARGUMENT (null or an
  // empty name) or ZVXFW_RC_DUPLICATE (application and table already known).
  static unsigned long RegisterWithManager(TableManager* manager);

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  // Active requests; walk and use them only between lock() and unlock().
  YlorvList* RequestList() { return &list_; }

  char* ApplicationName() { return application_.data(); }
  char* TableName() { return table_.data(); }
  const char* Description() const { return description_.c_str(); }

  // Framework side: a request joins or leaves the active list (takes the lock).
  void AddActiveRequest(ylorv* request);
  void RemoveActiveRequest(ylorv* request);

 private:
  std::string application_, table_, description_;
  std::recursive_mutex mutex_;
  YlorvList list_;
};
