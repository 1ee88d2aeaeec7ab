#pragma once
// A picture of the whole desk (every monitor in one image, as the desktop
// portal hands it over) and the monitors cut out of it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/capture.h"
#include "framework/monitors.h"
#include "framework/result.h"

namespace fw::detail {

// 8-bit RGBA rows, top to bottom.
struct DeskPicture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Where one monitor lies in a desk picture, and the size its frame has.
struct DeskCut {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;  // in the picture's pixels
  std::uint32_t frame_width = 0, frame_height = 0;    // the monitor's physical pixels
};

// The picture covers the bounding box of every monitor's rectangle (points)
// at one factor of pixels per point, the same across and down (the desktop
// draws it at its highest scale). Monitor `id` lies at its offset from the
// box's corner times that factor; its frame is its size in points times its
// own scale. Fails when the picture does not fit the layout, or no monitor
// has the id.
Result<DeskCut> cut_for(std::uint32_t picture_width, std::uint32_t picture_height,
                        const std::vector<Monitor>& monitors, std::uint32_t id);

// The cut as a frame (alpha 255): copied where the sizes agree, each frame
// pixel the average of its block where the picture holds a whole number of
// pixels per frame pixel, else the nearest pixel.
CapturedFrame cut_out(const DeskPicture& picture, const DeskCut& cut);
// The same for a picture of the caller's own: when nobody else holds it and
// the cut is the whole picture at its own size (one monitor, the usual
// case), its pixels become the frame as they are, with no copy; they are
// opaque already (decode_png).
CapturedFrame cut_out(std::shared_ptr<DeskPicture> picture, const DeskCut& cut);

// A PNG file's pixels as opaque RGBA (libpng); any colour type or depth.
Result<DeskPicture> decode_png(std::string_view bytes);

// The requests of one capture moment share one picture of the desk: a
// request for a monitor takes the picture of the call in flight, or of the
// last call when it was answered less than `share_for` ago, as long as that
// picture has not served this monitor yet; otherwise it makes a new call.
// Requests that waited for a call in flight get its failure too; a failure
// is never handed to later ones. Any thread.
// How long a desk picture serves the monitors it has not served yet: the
// core shows each monitor's panel before it asks for the next monitor.
inline constexpr std::chrono::milliseconds kDeskShotSharedFor{1000};

class DeskShots {
 public:
  using Call = std::function<Result<DeskPicture>()>;
  explicit DeskShots(std::chrono::milliseconds share_for) : share_for_(share_for) {}

  Result<std::shared_ptr<DeskPicture>> picture_for(std::uint32_t id, const Call& call);
  // The last picture goes (its memory with it).
  void forget();
  // The same once it has served every one of these monitors: a desk's
  // picture is tens of megabytes, kept no longer than its moment needs.
  void forget_if_served(const std::vector<std::uint32_t>& ids);

 private:
  struct Shot {
    Result<std::shared_ptr<DeskPicture>> picture = Error{"not taken yet"};
    std::chrono::steady_clock::time_point answered;
    std::set<std::uint32_t> served;
  };
  const std::chrono::milliseconds share_for_;
  std::mutex mu_;
  std::condition_variable answered_;
  bool in_flight_ = false;
  std::shared_ptr<Shot> last_;
};

}  // namespace fw::detail
