#include <ZelvikNodes/OivHFTile.h>
