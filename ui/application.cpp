#include "ui/application.h"

CApplication theApp;
