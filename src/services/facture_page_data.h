#pragma once

#include "models/facture.h"

#include <vector>

// One page of invoices, or every page gathered; set once, never changed.
struct FacturePageData {
    std::vector<Facture> items;
    int currentPage = 1;
    int lastPage = 1;
    int total = 0;
};
