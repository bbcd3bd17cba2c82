#pragma once

#include <QString>

namespace tv {

// A model's answer as it may be pasted: reasoning blocks ("<think>…</think>", or everything up
// to a last lone "</think>", or from a "<think>" that never closes) removed, then a Markdown
// code fence around the whole answer, and the blanks around it. Reasoning models put these in
// the answer on local servers as well as on-device.
QString cleanModelReply(const QString& reply);

}  // namespace tv
