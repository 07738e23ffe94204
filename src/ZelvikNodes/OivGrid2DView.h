#ifndef ZELVIKNODES_OIVGRID2DVIEW_H
#define ZELVIKNODES_OIVGRID2DVIEW_H

#include <ZelvikNodes/ZelvikNodesApi.h>

#endif
