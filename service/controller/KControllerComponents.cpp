/*
 * Builds the component set the engine runs with. Each creator wraps the real class's Create, and
 * the player creator also sets the live flag and start hook, but only on a player that was made.
 * Encoder makers are looked up in the process-wide table at each call, while diskFreeSpace and
 * analyseBlock stay empty.
 */
#include "service/controller/KControllerComponents.h"

#include "service/audio/KAudioCapturer.h"
#include "service/audio/KAudioPlayer.h"
#include "service/audio/KCache.h"
#include "service/foundation/KPlayList.h"
#include "service/foundation/KSettings.h"

KControllerComponents KControllerComponents::Engine() {
    KControllerComponents c;
    c.createPlaylist = []() -> IPlayList* { return KPlayList::Create(); };
    c.createSettings = []() -> ISettings* { return CreateSettingsObject(); };
    c.createCache = []() -> ICache* { return KCache::Create(); };
    c.createPlayer = [](bool live, std::function<void()> onStart) -> IAudioPlayer* {
        KAudioPlayer* player = KAudioPlayer::Create();
        if (player) {
            player->SetLiveFeed(live);
            player->SetStartHook(std::move(onStart));
        }
        return player;
    };
    c.createCapturer = []() -> IAudioCapturer* { return KAudioCapturer::Create(); };
    // The cast holds only for a cache made by createCache above.
    c.flushCache = [](ICache* cache) { return static_cast<KCache*>(cache)->Flush(); };
    c.encoderFactory = [](EEncoderType type) { return KEncoderFactories::Process().Get(type); };
    // The disk is asked through the platform's free-space query (no override).
    return c;
}
