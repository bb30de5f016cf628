#pragma once

#include "core/feedback/feedback_type.h"

#include <functional>

class QString;
class QWidget;

// How a queue screen tells the user something; tests hand the screens one that records.
using ScreenNotifier = std::function<void(QWidget* context, FeedbackType kind, const QString& text)>;

// Shows `text` as a success, an information or an error over `context`.
void showScreenMessage(QWidget* context, FeedbackType kind, const QString& text);
