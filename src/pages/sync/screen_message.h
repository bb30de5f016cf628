#pragma once

class QString;
class QWidget;

// What a screen tells the user through the feedback layer.
enum class ScreenMessage { success, info, error };

// Shows `text` as a success, an information or an error over `context`.
void showScreenMessage(QWidget* context, ScreenMessage kind, const QString& text);
