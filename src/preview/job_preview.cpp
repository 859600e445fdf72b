#include "preview/job_preview.h"

#include <algorithm>

#include "nctool/number_text.h"
#include "platform/text_key.h"

namespace lumaret::preview {

Box fitBox(const nc::Bounds& bounds, const std::optional<nc::Travel>& area) {
    Box b{bounds.minX.value, bounds.minY.value, bounds.maxX.value, bounds.maxY.value};
    if (area) {
        b.minX = std::min(b.minX, 0.0), b.minY = std::min(b.minY, 0.0);
        b.maxX = std::max(b.maxX, area->x), b.maxY = std::max(b.maxY, area->y);
    }
    return b;
}

JobPreview previewJob(const std::string& path, const nc::Bounds& bounds, int width, int height,
                      const RenderOptions& options, bool travelMoves, const std::optional<View>& view) {
    JobPreview p{JobRaster(view ? *view : fitView(fitBox(bounds, options.area), width, height, kFitMargin)), {}, {}};
    p.stats = renderFile(path, p.raster, options);
    p.overlay.area = options.area;
    p.overlay.bounds = Box{bounds.minX.value, bounds.minY.value, bounds.maxX.value, bounds.maxY.value};
    p.overlay.travelMoves = travelMoves;
    p.overlay.lowestS = p.stats.lowestS;
    p.overlay.highestS = p.stats.highestS;
    return p;
}

SummaryText summaryOf(const RenderStats& stats, const std::optional<nc::Travel>& area) {
    SummaryText t;
    if (stats.moves() == 0) {
        t.key = textKey("文件中没有可绘制的移动");
        return t;
    }
    if (!area) return t;
    std::string x = nc::numberText(area->x), y = nc::numberText(area->y);
    // Whole millimetres without their ".0".
    for (std::string* s : {&x, &y})
        if (s->ends_with(".0")) s->resize(s->size() - 2);
    if (stats.movesOutside == 0) {
        t.key = textKey("所有移动都在 %s × %s mm 工作区内");
        t.values = {x, y};
    } else if (stats.movesOutside == 1) {
        t.key = textKey("1 段移动超出 %s × %s mm 工作区");
        t.values = {x, y};
    } else {
        t.key = textKey("%s 段移动超出 %s × %s mm 工作区");
        t.values = {std::to_string(stats.movesOutside), x, y};
    }
    return t;
}

}  // namespace lumaret::preview
