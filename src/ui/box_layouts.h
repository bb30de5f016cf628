#pragma once

#include <QMargins>

class QHBoxLayout;
class QVBoxLayout;
class QWidget;

// A column or a row laid on `host` (null: a layout to nest in another) with
// its margins and spacing set, as every panel and card starts its layout.
QVBoxLayout* columnLayout(QWidget* host, const QMargins& margins, int spacing);
QHBoxLayout* rowLayout(QWidget* host, const QMargins& margins, int spacing);
