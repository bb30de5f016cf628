#pragma once

#include <QString>

#include <chrono>

// The five kinds of user message; the order is the value's index.
enum class FeedbackType { success, error, warning, info, sync };

// How long a message card of this kind stays when no duration is given.
std::chrono::milliseconds defaultDisplayTime(FeedbackType type);

// "FeedbackType." followed by the name.
QString feedbackTypeText(FeedbackType type);
