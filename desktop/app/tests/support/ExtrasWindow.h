#pragma once
// The program's own extra hooks without the start-up prompts (sign-up,
// QuickStart, update check), which would wait for a user; and a main window
// with them on the in-memory service.
#include <memory>

#include "desktop/app/AppCore.h"
#include "desktop/app/CParvaneDlg.h"
#include "desktop/app/Extras.h"
#include "desktop/app/tests/support/FakeService.h"
#include "desktop/app/tests/support/TestSeams.h"

namespace parvanetest {

inline void InstallExtraHooksWithoutPrompts(parvane::Seams& seams) {
    parvane::InstallExtraHooks(seams);
    seams.hooks.signUp = nullptr;
    seams.hooks.quickStart = nullptr;
    seams.hooks.updateAtStart = nullptr;
}

struct ExtrasWindow {
    TestSeams fakes;
    plat::ComPtr<FakeService> service{FakeService::CreateInstance()};
    std::unique_ptr<parvane::AppCore> core;
    std::unique_ptr<parvane::CParvaneDlg> window;

    ExtrasWindow() {
        fakes.link.controller = service.Get();
        parvane::Seams seams = fakes.Make();
        seams.watchdogPeriodMs = 60000;
        InstallExtraHooksWithoutPrompts(seams);
        core = std::make_unique<parvane::AppCore>(seams);
        core->controller = service.Get();
        window = std::make_unique<parvane::CParvaneDlg>(*core);
    }
    // A failed check must not leave the poll thread held in a call, which the
    // window's end waits for.
    ~ExtrasWindow() {
        service->Unblock();
        window->Teardown();
    }
    const parvane::Hooks& hooks() { return core->seams().hooks; }
};

}  // namespace parvanetest
