#include "app/multi_language_support.h"
