#include <ZelvikNodes/OivPointSetView.h>
