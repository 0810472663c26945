#include "app/scene_driver.h"

#include <cstdio>
#include <string>
#include <utility>

#include "app/clock.h"
#include "app/demo_scene.h"
#include "app/program.h"
#include "app/program_options.h"
#include "app/regular_file.h"
#include "app/scene_loader.h"
#include "app/scene_view.h"
#include "app/scene_world.h"
#include "app/user_message.h"
#include "core/fatal.h"
#include "platform/display.h"
#include "platform/process_heap.h"
#include "render/row_workers.h"

namespace vrel {

int runScene(const ProgramOptions& options) {
    setFpuPrecision(0.0f);

    SceneChoice choice;
    std::string error;
    if (!chooseScene(options.scene, choice, error)) {
        showError(error);
        return kBadArgumentExit;
    }
    for (const std::string& warning : choice.warnings) showWarning(warning);
    const int threads = windowThreads(options.threads);
    // Refused before anything is built: the system may promise memory it cannot give, and a
    // build that runs out of it half-way cannot stop cleanly.
    if (!fitsInMemory(choice.name, sceneBuildBytes(sphereCount(choice), triangleCount(choice)), threads, error)) {
        showError(error);
        return kOutOfMemoryExit;
    }

    platform::prepareHeap(kDemoStartupHeapBytes);
    useLargeBlocksInHugePages();
    SceneWorld world(choice.description, std::move(choice.models));
    if (!world.scene.finalize(defaultBuildMethod(choice), kSearchPlanBudget)) {
        showError("the search build of " + printable(choice.name) + " gave up after " +
                  std::to_string(kSearchPlanBudget) + " plans");
        return kBadArgumentExit;
    }
    // The helpers round as this thread does (setFpuPrecision above).
    RowWorkers workers(threads, adoptFpuPrecision);
    // Declared after the scene and the workers, so it is destroyed first.
    SceneView view(&world.scene, world.startCamera(), world.aspectMode, &workers);

    const std::string title = "vrel: " + printable(choice.name);
    if (!createWindow(&view, title.c_str())) {
        std::fprintf(stderr, "vrel: %s\n", platform::displayFailureReason());
        return kNoWindowExit;
    }

    updateClock();
    const float startTime = static_cast<float>(currentTime);
    while (!pumpMessages()) {
        world.moveLights(currentTime - startTime);
        view.frame();
    }
    return exitCode;
}

}  // namespace vrel
