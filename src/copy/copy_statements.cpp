#include "copy_statements.h"
