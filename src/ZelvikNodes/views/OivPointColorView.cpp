/*
 * Pairs an rgb array with its count.
 */
#include <ZelvikNodes/OivPointColorView.h>

// A null rgb or negative num gives count 0.
OivPointColorView::OivPointColorView(const unsigned char* rgb, int num)
  : m_rgb(rgb), m_num(rgb != nullptr && num > 0 ? num : 0)
{
}

OivPointColorView::~OivPointColorView() = default;
