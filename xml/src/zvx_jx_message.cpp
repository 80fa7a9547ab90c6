/*
 * Defines the message class's destructor out of line, with default behaviour.
 */
#include "zvx_jx_message.h"

ZVX_JX_Message::~ZVX_JX_Message() = default;
