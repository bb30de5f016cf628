/*
 * Builds columns and rows through one template, so both set margins and spacing alike.
 */
#include "ui/box_layouts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

template <typename Box>
Box* boxLayout(QWidget* host, const QMargins& margins, int spacing)
{
    // A non-null host takes ownership; Qt refuses a second layout on the same widget.
    auto* box = new Box(host);
    box->setContentsMargins(margins);
    box->setSpacing(spacing);
    return box;
}

} // namespace

QVBoxLayout* columnLayout(QWidget* host, const QMargins& margins, int spacing)
{
    return boxLayout<QVBoxLayout>(host, margins, spacing);
}

QHBoxLayout* rowLayout(QWidget* host, const QMargins& margins, int spacing)
{
    return boxLayout<QHBoxLayout>(host, margins, spacing);
}
