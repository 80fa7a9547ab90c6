/*
 * Defines the one shared link pointer, null until it is set.
 */
#include "zvx_qmgr_link.h"

ZVX_QmgrLink* pZVXQmgrLink = nullptr;
