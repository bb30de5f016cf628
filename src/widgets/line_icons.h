/*
 * Lets callers name an outline icon by enum value and get it as a QIcon in the colour they need.
 */
#pragma once

#include <QColor>
#include <QIcon>

// Small outline icons drawn from the program's own vector shapes in one colour.
enum class LineIcon {
    sliders, palette, automatic, sun, moon, check, money, currency, receipt, save, lock, shield, devices,
    house, cart, longReceipt, menu, appsGrid, dashboardGrid, pointOfSale, box, warehouse, people, wallet, banknotes,
    chart, lineChart, swapArrows, tag, book, flask, backup, headset, verifiedUser, gear, rocket, cloudCheck, cloudOff,
    sync, bell, person, arrowBack, arrowForward, chevronRight, chevronDown, login, logout, storefront,
    warning, sparkle, trendingUp, calendar, cloudUpload, mail, errorOutline, checkCircle, refresh, syncProblem,
    hourglass, outbox, wrench, category, broom, robot, doubleCheck,
    arrowUp, arrowDown, plus
};

// Without a colour the icon is asked for in black; the list screens pass the theme's primary
// colour instead.
QIcon lineIcon(LineIcon icon, const QColor& color = Qt::black);
