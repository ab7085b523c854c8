#include "ui/application.h"

CBremHelperApp theApp;
