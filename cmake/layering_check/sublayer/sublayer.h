// A header of a layer below cmake/layering_check/ in the tree, offered by the target
// layering_check_sublayer; crossing_sublayer.cc includes it without linking that target.
#ifndef CMAKE_LAYERING_CHECK_SUBLAYER_SUBLAYER_H_
#define CMAKE_LAYERING_CHECK_SUBLAYER_SUBLAYER_H_

inline constexpr int kSublayerValue = 0;

#endif  // CMAKE_LAYERING_CHECK_SUBLAYER_SUBLAYER_H_
