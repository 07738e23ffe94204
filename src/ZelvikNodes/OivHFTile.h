#ifndef ZELVIKNODES_OIVHFTILE_H
#define ZELVIKNODES_OIVHFTILE_H

#include <ZelvikNodes/ZelvikNodesApi.h>

#endif
