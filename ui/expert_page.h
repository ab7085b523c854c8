#pragma once

#include "ui/page.h"

// The expert page: choosing the items of the card and updating them. Reachable after a login.
class CLumoPagexpress : public CPage {
    Q_OBJECT
public:
    explicit CLumoPagexpress(QWidget* parent);

    // Asks a running update to end and frees the navigation.
    void StopTask();
};
