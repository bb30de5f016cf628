/*
 * Stores a new value before signalling it, so listeners that call value() already see it.
 */
#include "core/utils/bool_notifier.h"

BoolNotifier::BoolNotifier(bool initial, QObject* parent)
    : QObject(parent)
    , m_value(initial)
{
}

void BoolNotifier::setValue(bool value)
{
    if (m_value == value)
        return;
    m_value = value;
    emit changed(value);
}
