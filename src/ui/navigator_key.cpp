/*
 * Stores the stack weakly before announcing it; attaching null sends no signal.
 */
#include "ui/navigator_key.h"

#include "ui/navigation_stack.h"

NavigationStack* NavigatorKey::currentState() const
{
    return m_stack;
}

void NavigatorKey::attach(NavigationStack* stack)
{
    m_stack = stack;
    if (stack != nullptr)
        emit attached();
}
