#pragma once

#include "core/feedback/feedback_type.h"

class QString;
class QWidget;

// The account and entry screens' snack bar: a toast of `type` over `context`
// that stays four seconds.
void showSnackBar(QWidget* context, const QString& text, FeedbackType type);
