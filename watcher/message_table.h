#pragma once
// Every request the watcher answers: one row each in message_table.cpp.
#include <span>

#include "watcher/dispatcher.h"

namespace ostrel {

std::span<const MessageRow> message_table();

}  // namespace ostrel
