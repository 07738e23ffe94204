#ifndef ZELVIKNODES_OIVPSBUCKET_H
#define ZELVIKNODES_OIVPSBUCKET_H

#include <ZelvikNodes/ZelvikNodesApi.h>

#endif
