// Entry/exit trace of one function's trace unit (XML utilities and parameters).
#pragma once
#include "zvx_trace.h"

namespace zvx_xml_trace {
using Scope = ZVX_TraceScope;
}  // namespace zvx_xml_trace
