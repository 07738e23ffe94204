#ifndef ZELVIKNODES_OIVPOINTSETVIEW_H
#define ZELVIKNODES_OIVPOINTSETVIEW_H

#include <ZelvikNodes/ZelvikNodesApi.h>

#endif
