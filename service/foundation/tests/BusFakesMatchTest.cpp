// The bus tests serve in-memory stand-ins for the settings, the playlist, its
// songs and their tags. Each script here runs once against the service's own
// object and once against the stand-in, writing down every code and
// out-value; the two transcripts must be the same, so a stand-in that drifts
// from the object it stands for fails here and not in a bus test that trusts it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ipc/tests/support/FakePlayList.h"
#include "ipc/tests/support/FakeSettings.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Guid.h"
#include "platform/com/Variant.h"
#include "platform/core/Text.h"
#include "platform/fs/File.h"
#include "platform/fs/tests/TempDir.h"
#include "service/foundation/KPlayList.h"
#include "service/foundation/KSettings.h"

using plat::ComPtr;

namespace {

// What a script saw, in order. Song ids differ between the two objects, so
// an id is written as the order in which the script first met it. A call
// whose out-value is written goes in a statement of its own: the arguments of
// Add are evaluated in no fixed order.
class Transcript {
public:
    // Each line is the step's name, "=", and the HRESULT as eight upper-case hex digits. Outcomes
    // such as S_OK, S_FALSE and E_POINTER therefore differ in the text, and two transcripts can be
    // compared as plain strings.
    void Add(const std::string& what, HRESULT hr) { m_text += what + "=" + Hex(hr) + "\n"; }
    // The out-value goes after a space. Callers store hr in a statement of its own first, so the
    // out-value shown is the one present after the call returned.
    void Add(const std::string& what, HRESULT hr, const std::string& value) {
        m_text += what + "=" + Hex(hr) + " " + value + "\n";
    }
    // Turns a GUID into "songN", where N is the order of its first appearance. For example, ids A,
    // B, A give song0, song1, song0. GUID_NULL is always "null" and takes no number. The two
    // objects must meet ids in the same order for their transcripts to agree.
    std::string Id(const GUID& id) {
        if (id == GUID_NULL) return "null";
        for (size_t i = 0; i < m_ids.size(); ++i)
            if (m_ids[i] == id) return "song" + std::to_string(i);
        m_ids.push_back(id);
        return "song" + std::to_string(m_ids.size() - 1);
    }
    // A null BSTR prints as <null> and any other text in quotes, so an empty text ('') and a
    // missing one are told apart.
    static std::string Text(BSTR s) { return s ? "'" + plat::BstrToUtf8(s) + "'" : "<null>"; }
    const std::string& Str() const { return m_text; }

private:
    // The 16-byte buffer holds the eight hex digits of a 32-bit code plus the terminator.
    static std::string Hex(HRESULT hr) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(hr));
        return buf;
    }
    std::string m_text;
    // Ids in order of first sight; an id's index here is the N in its "songN".
    std::vector<GUID> m_ids;
};

// Points TONQUIL_DATA_DIR at a fresh temporary folder before each test and removes the variable
// afterwards. Settings objects created during the test read and write under that folder.
class BusFakesMatch : public ::testing::Test {
protected:
    // The last argument 1 overwrites any value the variable already has.
    void SetUp() override { ::setenv("TONQUIL_DATA_DIR", plat::ToUtf8(m_dir.Path()).c_str(), 1); }
    void TearDown() override { ::unsetenv("TONQUIL_DATA_DIR"); }

    testutil::TempDir m_dir;
};

// --- settings ----------------------------------------------------------------

using SettingsScript = std::function<void(ISettings*, Transcript&)>;

// Reads every getter and records each code and out-value. Out-values are seeded with values a
// getter is unlikely to produce (-7, 7, 9). A getter that fails without touching its out-parameter
// then shows that seed, so the transcript also records whether out-parameters are written on
// failure.
void AllValues(ISettings* s, Transcript& t) {
    const struct {
        const char* name;
        HRESULT (ISettings::*get)(LONG*);
    } flags[] = {
        {"LowVolume", &ISettings::GetLowVolumeStartEndState},
        {"DeleteSilence", &ISettings::GetDeleteSilenceStartEndState},
        {"DropCache", &ISettings::GetDropCacheOnExitState},
        {"AutoSplit", &ISettings::GetAutoSplitSongsState},
        {"Intercept", &ISettings::GetInterceptAudioAlwaysState},
        {"PlayLiveRec", &ISettings::GetPlayLiveRecDeviceState},
        {"WriteFromPlay", &ISettings::GetWriteFromPlayDeviceState},
        {"WriteFromRecord", &ISettings::GetWriteFromRecordDeviceState},
        {"WriteSilence", &ISettings::GetWriteSilenceState},
        {"ShowPlaylist", &ISettings::GetShowPlaylistState},
        {"AlwaysOnTop", &ISettings::GetAlwaysOnTopState},
        {"RemindStatus", &ISettings::GetRemindUpdateStatus},
        {"Registered", &ISettings::GetRegistered},
        {"OpenMain", &ISettings::GetOpenMain},
        {"OpenRadio", &ISettings::GetOpenRadio},
        {"StickRadio", &ISettings::GetStickRadio},
        {"OpenPlayList", &ISettings::GetOpenPlayList},
        {"StickPlayList", &ISettings::GetStickPlayList},
        {"OpenGuide", &ISettings::GetOpenGuide},
    };
    // Each flag getter is called through a member pointer, in the table's fixed order, so both
    // objects are read in the same sequence.
    for (const auto& f : flags) {
        LONG v = -7;
        HRESULT hr = (s->*f.get)(&v);
        t.Add(f.name, hr, std::to_string(v));
    }
    const struct {
        const char* name;
        HRESULT (ISettings::*get)(UINT*);
    } numbers[] = {{"AudioFormat", &ISettings::GetAudioFormat},
                   {"CBR", &ISettings::GetCBR},
                   {"BitrateType", &ISettings::GetBitrateType},
                   {"MaxSongLength", &ISettings::GetMaxSongLength}};
    for (const auto& n : numbers) {
        UINT v = 7;
        HRESULT hr = (s->*n.get)(&v);
        t.Add(n.name, hr, std::to_string(v));
    }
    // Both VBR bounds come from one call and are written as "min,max".
    UINT lo = 7, hi = 7;
    HRESULT hr = s->GetVBR(&lo, &hi);
    t.Add("VBR", hr, std::to_string(lo) + "," + std::to_string(hi));
    ULONG size = 7;
    hr = s->GetCacheSize(&size);
    t.Add("CacheSize", hr, std::to_string(size));
    const struct {
        const char* name;
        HRESULT (ISettings::*get)(BSTR*);
    } texts[] = {{"CacheDir", &ISettings::GetCacheDir},
                 {"AudioDevice", &ISettings::GetAudioDevice},
                 {"CaptureDevice", &ISettings::GetCaptureDevice}};
    // Each text getter writes into a fresh Bstr, so a getter that leaves the out-parameter null
    // shows as <null>.
    for (const auto& x : texts) {
        plat::Bstr v;
        hr = (s->*x.get)(v.Out());
        t.Add(x.name, hr, Transcript::Text(v));
    }
    const struct {
        const char* name;
        HRESULT (ISettings::*get)(LONG*, LONG*, LONG*, LONG*);
    } rects[] = {{"MainRect", &ISettings::GetMainRect},
                 {"RadioRect", &ISettings::GetRadioRect},
                 {"PlayListRect", &ISettings::GetPlayListRect}};
    // Rectangles are written as four comma-separated numbers in the order the getter fills them.
    for (const auto& r : rects) {
        LONG v[4] = {9, 9, 9, 9};
        hr = (s->*r.get)(&v[0], &v[1], &v[2], &v[3]);
        t.Add(r.name, hr,
              std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) + "," +
                  std::to_string(v[3]));
    }
}

// Each value is set, then everything is read back.
template <class T>
SettingsScript Sets(const char* name, HRESULT (ISettings::*set)(T), std::vector<T> values) {
    // The lambda captures name, setter and values by copy, so the script outlives this call. For
    // each value, the setter's code is recorded and then the whole state is read back. A refused
    // value therefore shows as unchanged settings as well as a failing code.
    return [=](ISettings* s, Transcript& t) {
        for (T v : values) {
            t.Add(std::string(name) + "(" + std::to_string(v) + ")", (s->*set)(v));
            AllValues(s, t);
        }
    };
}

// A null entry in values becomes a null Bstr, so the setter receives a null BSTR rather than an
// empty one.
SettingsScript SetsText(const char* name, HRESULT (ISettings::*set)(BSTR), std::vector<const char16_t*> values) {
    return [=](ISettings* s, Transcript& t) {
        for (const char16_t* v : values) {
            plat::Bstr text = v ? plat::Bstr(std::u16string_view(v)) : plat::Bstr();
            // Text(text) renders null as <null> and empty as '', so the step name itself tells the
            // two cases apart.
            t.Add(std::string(name) + "(" + Transcript::Text(text) + ")", (s->*set)(text));
            AllValues(s, t);
        }
    };
}

struct SettingsCase {
    const char* name;
    SettingsScript script;
};

std::vector<SettingsCase> SettingsCases() {
    // These values are passed to both objects as they stand. Mixed with 0 and small numbers in the
    // lists below, they check that both objects accept or refuse the same inputs.
    constexpr UINT kMp3 = 0x3D3A2, kWma = 0x3D3A4, kCbr = 0x3D3A5, kVbr = 0x3D3A6, kAac = 0x3D3A7;
    return {
        {"defaults", AllValues},
        {"formats", Sets<UINT>("SetAudioFormat", &ISettings::SetAudioFormat, {kAac, kWma, kCbr, kVbr, 0, 2, kMp3})},
        {"constant rates", Sets<UINT>("SetCBR", &ISettings::SetCBR, {320, 96, 0, 7, 100, 256})},
        {"bitrate types", Sets<UINT>("SetBitrateType", &ISettings::SetBitrateType, {kVbr, kMp3, 0, 1, kCbr})},
        {"variable rates",
         [](ISettings* s, Transcript& t) {
             // The pairs include min above max ({320, 64}, {64, 100}), equal bounds, and a zero
             // minimum, to compare how each object orders or refuses bounds.
             const UINT pairs[][2] = {{96, 256}, {320, 64}, {128, 128}, {64, 100}, {0, 320}, {64, 320}};
             for (const auto& p : pairs) {
                 t.Add("SetVBR(" + std::to_string(p[0]) + "," + std::to_string(p[1]) + ")", s->SetVBR(p[0], p[1]));
                 AllValues(s, t);
             }
         }},
        {"flags", [](ISettings* s, Transcript& t) {
             for (LONG v : {0, 1, -1, 7}) {
                 // A marker line with S_OK, only so each round of the transcript starts with the
                 // value being set.
                 t.Add("set all to " + std::to_string(v), S_OK);
                 // All nineteen setters receive the same v. Each code is recorded under the same
                 // name "set", so only their order distinguishes them.
                 for (auto set : {&ISettings::SetLowVolumeStartEndState, &ISettings::SetDeleteSilenceStartEndState,
                                  &ISettings::SetDropCacheOnExitState, &ISettings::SetAutoSplitSongsState,
                                  &ISettings::SetInterceptAudioAlwaysState, &ISettings::SetPlayLiveRecDeviceState,
                                  &ISettings::SetWriteFromPlayDeviceState, &ISettings::SetWriteFromRecordDeviceState,
                                  &ISettings::SetWriteSilenceState, &ISettings::SetShowPlaylistState,
                                  &ISettings::SetAlwaysOnTopState, &ISettings::SetRemindUpdateStatus,
                                  &ISettings::SetRegistered, &ISettings::SetOpenMain, &ISettings::SetOpenRadio,
                                  &ISettings::SetStickRadio, &ISettings::SetOpenPlayList, &ISettings::SetStickPlayList,
                                  &ISettings::SetOpenGuide})
                     t.Add("set", (s->*set)(v));
                 AllValues(s, t);
             }
         }},
        {"sizes", [](ISettings* s, Transcript& t) {
             // The same value goes to both cache size and song length. 0xFFFFFFFF stays 0xFFFFFFFF
             // after the cast to UINT, so both setters see their maximum.
             for (ULONG v : {0ul, 7200000ul, 0xFFFFFFFFul}) {
                 t.Add("sizes " + std::to_string(v), s->SetCacheSize(v));
                 t.Add("length", s->SetMaxSongLength(static_cast<UINT>(v)));
                 AllValues(s, t);
             }
         }},
        {"rectangles", [](ISettings* s, Transcript& t) {
             t.Add("main", s->SetMainRect(10, 20, 310, 220));
             t.Add("radio", s->SetRadioRect(-5, -6, 7, 8));
             // The playlist rectangle uses the 32-bit extremes to compare how each object stores
             // them.
             t.Add("playlist", s->SetPlayListRect(INT32_MIN, 0, INT32_MAX, 1));
             AllValues(s, t);
         }},
        {"cache folder", SetsText("SetCacheDir", &ISettings::SetCacheDir,
                                  {u"/tmp/cache", u"/tmp/Ünï/", u"", nullptr, u"relative"})},
        {"devices",
         [](ISettings* s, Transcript& t) {
             SetsText("SetAudioDevice", &ISettings::SetAudioDevice, {u"Headphones", u"", nullptr})(s, t);
             SetsText("SetCaptureDevice", &ISettings::SetCaptureDevice, {u"Line In", u"", nullptr})(s, t);
         }},
        {"reminder periods",
         Sets<ULONG>("SetRemindUpdatePeriod", &ISettings::SetRemindUpdatePeriod, {0, 1, 14, 0xFFFFFFFFu, 0x80000000u, 0})},
        {"null out-pointers", [](ISettings* s, Transcript& t) {
             LONG v = 0;
             // Null out-pointers across each kind of getter: flag, status, number, size, text,
             // each VBR bound alone, and one null among four rectangle outputs.
             t.Add("GetOpenGuide", s->GetOpenGuide(nullptr));
             t.Add("GetRemindUpdateStatus", s->GetRemindUpdateStatus(nullptr));
             t.Add("GetCBR", s->GetCBR(nullptr));
             t.Add("GetCacheSize", s->GetCacheSize(nullptr));
             t.Add("GetCacheDir", s->GetCacheDir(nullptr));
             UINT n = 0;
             t.Add("GetVBR min", s->GetVBR(nullptr, &n));
             t.Add("GetVBR max", s->GetVBR(&n, nullptr));
             t.Add("GetMainRect", s->GetMainRect(&v, &v, &v, nullptr));
             t.Add("GetRadioRect", s->GetRadioRect(nullptr, &v, &v, &v));
         }},
        {"save and load", [](ISettings* s, Transcript& t) {
             // The test removes the stored-settings folder before each run, so this Load finds
             // nothing saved.
             t.Add("load before any save", s->LoadSettings());
             AllValues(s, t);
             // These sets are not recorded. Only the values read after the second Load show
             // whether it brought back the saved 192 and 0 over the later 320 and 1.
             s->SetCBR(192);
             s->SetOpenGuide(0);
             t.Add("save", s->SaveSettings());
             s->SetCBR(320);
             s->SetOpenGuide(1);
             t.Add("load", s->LoadSettings());
             AllValues(s, t);
         }},
    };
}

TEST_F(BusFakesMatch, SettingsAnswerAsTheServiceSettings) {
    // Each case runs on a new real object and a new fake. The stored folder is removed before each
    // run, so neither run sees files the other one saved.
    for (const SettingsCase& c : SettingsCases()) {
        SCOPED_TRACE(c.name);
        // Both start from the same place: no stored settings.
        plat::DeleteFolderRecursive(m_dir / u"Tonquil");
        // The real object is created after the folder is removed, so any loading it does on
        // creation finds no stored settings.
        ComPtr<ISettings> real(CreateSettingsObject());
        ComPtr<ISettings> fake(ipctest::FakeSettings::CreateInstance());
        ASSERT_TRUE(real && fake);
        Transcript fromReal, fromFake;
        c.script(real.Get(), fromReal);
        // Removed again between the runs: the "save and load" case would otherwise leave the real
        // object's saved file for the fake to load.
        plat::DeleteFolderRecursive(m_dir / u"Tonquil");
        c.script(fake.Get(), fromFake);
        // A real run that records nothing would let two empty transcripts pass as equal.
        ASSERT_FALSE(fromReal.Str().empty());
        EXPECT_EQ(fromFake.Str(), fromReal.Str());
    }
}

// --- playlist, songs and tags ------------------------------------------------

using ListScript = std::function<void(IPlayList*, Transcript&, const std::u16string& dir)>;

// Records a song's id, borders, length, defined flag and tag code, then the tag's numbers and
// texts. Every out-value is seeded with 7 so unwritten outputs show.
void DescribeSong(ISong* song, Transcript& t) {
    GUID id = GUID_NULL;
    HRESULT hr = song->GetID(&id);
    t.Add("id", hr, t.Id(id));
    ULONG left = 7, right = 7, length = 7;
    hr = song->GetBorders(&left, &right);
    t.Add("borders", hr, std::to_string(left) + "," + std::to_string(right));
    hr = song->GetLength(&length);
    t.Add("length", hr, std::to_string(length));
    LONG defined = 7;
    hr = song->IsDefined(&defined);
    t.Add("defined", hr, std::to_string(defined));
    ComPtr<ID3> tag;
    hr = song->GetID3Tag(tag.GetAddressOf());
    t.Add("tag", hr);
    // Without a tag the description stops here. A tag present on one side only therefore changes
    // how many lines follow.
    if (!tag) return;
    UINT track = 7, year = 7;
    hr = tag->GetTrackNumber(&track);
    t.Add("track", hr, std::to_string(track));
    hr = tag->GetYear(&year);
    t.Add("year", hr, std::to_string(year));
    // Title, artist, album and genre are read in this fixed order, each under the same name
    // "text".
    for (auto get : {&ID3::GetTitle, &ID3::GetArtist, &ID3::GetAlbum, &ID3::GetGenre}) {
        plat::Bstr text;
        hr = (tag.Get()->*get)(text.Out());
        t.Add("text", hr, Transcript::Text(text));
    }
}

// Records count, emptiness, current id and the code of GetPlaylist, then describes each song in
// the returned array in array order.
void DescribeList(IPlayList* list, Transcript& t) {
    ULONG count = 7;
    HRESULT hr = list->Count(&count);
    t.Add("count", hr, std::to_string(count));
    LONG empty = 7;
    hr = list->IsEmpty(&empty);
    t.Add("empty", hr, std::to_string(empty));
    GUID current = GUID_NULL;
    hr = list->GetCurrentID(&current);
    t.Add("current", hr, t.Id(current));
    plat::Variant songs;
    t.Add("list", list->GetPlaylist(&songs));
    std::vector<IUnknown*> items;
    // If the variant does not hold a readable array, no songs are described. The GetPlaylist code
    // recorded above still shows the difference.
    if (FAILED(plat::ReadUnknownArray(songs.Get(), &items))) return;
    for (IUnknown* item : items) {
        ComPtr<ISong> song;
        // QueryInterface gives the song pointer its own reference. The item is then released once,
        // and a non-song item is skipped.
        item->QueryInterface(IID_ISong, reinterpret_cast<void**>(song.GetAddressOf()));
        item->Release();
        if (song) DescribeSong(song.Get(), t);
    }
}

// n new songs with borders and titles of their own; their ids in order.
std::vector<GUID> AddSongs(IPlayList* list, Transcript& t, int n) {
    // Song i gets borders 1000·(i+1) to 1000·(i+1)+500, so song 0 spans 1000–1500 and song 2 spans
    // 3000–3500, and it is renamed "Song i". Each id is passed to Id right away, so songs are
    // numbered song0, song1, … in creation order before any walk.
    std::vector<GUID> ids;
    for (int i = 0; i < n; ++i) {
        ComPtr<ISong> song;
        t.Add("create", list->CreateNewSong(song.GetAddressOf()));
        // A failed create is recorded and the song is skipped; it is not added to ids.
        if (!song) continue;
        song->SetLeftBorder(1000u * static_cast<ULONG>(i + 1));
        song->SetRightBorder(1000u * static_cast<ULONG>(i + 1) + 500u);
        song->Rename(plat::Bstr(u"Song " + plat::ToUtf16(std::to_string(i))));
        GUID id = GUID_NULL;
        song->GetID(&id);
        t.Id(id);
        ids.push_back(id);
    }
    return ids;
}

// Each character is one move: 'n' Next, 'p' Prev, 'f' First, and any other character Last. The
// move letter, its code and the id it returned are recorded.
void Walk(IPlayList* list, Transcript& t, const std::string& moves) {
    for (char m : moves) {
        GUID id = GUID_NULL;
        HRESULT hr = m == 'n' ? list->Next(&id) : m == 'p' ? list->Prev(&id) : m == 'f' ? list->First(&id) : list->Last(&id);
        t.Add(std::string(1, m), hr, t.Id(id));
    }
}

struct ListCase {
    const char* name;
    ListScript script;
};

std::vector<ListCase> ListCases() {
    // A fixed GUID that neither list created, used for look-ups and deletes of an unlisted id.
    const GUID unknown{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    return {
        {"an empty list", [=](IPlayList* list, Transcript& t, const std::u16string&) {
             DescribeList(list, t);
             Walk(list, t, "fnlp");
             // The pointer 0x1 is never dereferenced. It only shows whether Get wrote to its
             // out-parameter when given a null id.
             ISong* song = reinterpret_cast<ISong*>(0x1);
             HRESULT hr = list->Get(GUID_NULL, &song);
             t.Add("get null id", hr, song == reinterpret_cast<ISong*>(0x1) ? "kept" : "changed");
             hr = list->Get(unknown, &song);
             // For an unknown id the check is whether the out-parameter was set to null.
             t.Add("get unknown", hr, song == nullptr ? "none" : "not cleared");
             t.Add("delete unknown", list->Delete(unknown));
         }},
        {"navigation", [](IPlayList* list, Transcript& t, const std::u16string&) {
             std::vector<GUID> ids = AddSongs(list, t, 3);
             // Walks past the end and back past the start of three songs, recording the codes and
             // ids each side returns at both ends.
             Walk(list, t, "nnnpplppppfnn");
             t.Add("delete last", list->Delete(ids[2]));
             t.Add("delete middle", list->Delete(ids[1]));
             // After deleting the last and the middle song, only song0 is left. The walk shows
             // where the shared position lands.
             Walk(list, t, "npnlp");
             t.Add("set current", list->SetCurrentID(ids[1]));  // any id is kept, listed or not
             DescribeList(list, t);
         }},
        {"look-up", [=](IPlayList* list, Transcript& t, const std::u16string&) {
             std::vector<GUID> ids = AddSongs(list, t, 2);
             // The unknown id goes through Id here, so it takes the next song number in both
             // transcripts alike.
             for (const GUID& id : {ids[1], unknown, GUID_NULL, ids[0]}) {
                 ComPtr<ISong> song;
                 HRESULT hr = list->Get(id, song.GetAddressOf());
                 t.Add("get " + t.Id(id), hr, song ? "song" : "none");
                 if (song) DescribeSong(song.Get(), t);
             }
             t.Add("delete twice", list->Delete(ids[0]));
             // The second delete of the same id records how each object answers for an id already
             // gone.
             t.Add("delete twice", list->Delete(ids[0]));
             t.Add("clear", list->Clear());
             DescribeList(list, t);
         }},
        {"borders and flag", [](IPlayList* list, Transcript& t, const std::u16string&) {
             ComPtr<ISong> song;
             t.Add("create", list->CreateNewSong(song.GetAddressOf()));
             DescribeSong(song.Get(), t);
             // 'l' sets the left border, 'r' the right one, and 'd' calls SetDefined. The song is
             // described after every step, so the borders and length of each intermediate state
             // are compared, including right before left and zero borders.
             const struct {
                 char side;
                 ULONG value;
             } steps[] = {{'r', 5000}, {'l', 9000}, {'l', 1000}, {'r', 500}, {'r', 0}, {'l', 4000},
                          {'r', 3000}, {'d', 0},   {'r', 8000}, {'d', 5}, {'l', 0},
                          // across 2^32 ms of stream, where the borders wrap
                          {'r', 0},    {'l', 0xFFFFF000u}, {'r', 5000}, {'l', 0xFFFFFF00u}, {'r', 0xFFFFE000u}};
             for (const auto& s : steps) {
                 HRESULT hr = s.side == 'l' ? song->SetLeftBorder(s.value)
                              : s.side == 'r' ? song->SetRightBorder(s.value)
                                              : song->SetDefined(static_cast<LONG>(s.value));
                 t.Add(std::string(1, s.side) + std::to_string(s.value), hr);
                 DescribeSong(song.Get(), t);
             }
         }},
        {"tags", [](IPlayList* list, Transcript& t, const std::u16string&) {
             ComPtr<ISong> song;
             list->CreateNewSong(song.GetAddressOf());
             ComPtr<ID3> tag;
             // One tag pointer is kept. DescribeSong fetches the tag again, so it shows whether
             // sets through this pointer reach the song's own tag.
             t.Add("tag", song->GetID3Tag(tag.GetAddressOf()));
             t.Add("rename null", song->Rename(nullptr));
             t.Add("rename", song->Rename(plat::Bstr(u"Título – ♫")));
             t.Add("artist null", tag->SetArtist(nullptr));
             t.Add("album empty", tag->SetAlbum(plat::Bstr(u"")));
             t.Add("genre", tag->SetGenre(plat::Bstr(u"Jazz")));
             // The largest UINT track number.
             t.Add("track", tag->SetTrackNumber(0xFFFFFFFFu));
             t.Add("year", tag->SetYear(1999));
             DescribeSong(song.Get(), t);
             t.Add("null out", tag->GetTitle(nullptr));
             t.Add("null out", tag->GetYear(nullptr));
             t.Add("null out", song->GetID3Tag(nullptr));
             t.Add("null out", song->GetBorders(nullptr, nullptr));
             t.Add("null out", song->GetLength(nullptr));
         }},
        {"null out-pointers", [](IPlayList* list, Transcript& t, const std::u16string&) {
             // Each list method receives a null out-pointer. The list is described afterwards to
             // show what, if anything, these calls left behind.
             t.Add("create", list->CreateNewSong(nullptr));
             t.Add("count", list->Count(nullptr));
             t.Add("empty", list->IsEmpty(nullptr));
             t.Add("first", list->First(nullptr));
             t.Add("next", list->Next(nullptr));
             t.Add("current", list->GetCurrentID(nullptr));
             t.Add("get", list->Get(GUID_NULL, nullptr));
             t.Add("list", list->GetPlaylist(nullptr));
             DescribeList(list, t);
         }},
        {"folders", [](IPlayList* list, Transcript& t, const std::u16string& dir) {
             t.Add("empty", list->SetPlayListDir(plat::Bstr(u"")));
             t.Add("null", list->SetPlayListDir(nullptr));
             t.Add("relative", list->SetPlayListDir(plat::Bstr(u"lists/b")));
             t.Add("new folder", list->SetPlayListDir(plat::Bstr(dir + u"/lists/a")));
             // The folder call is expected to make a QXCache subfolder. Its presence is recorded
             // as yes/no under S_OK.
             t.Add("made", S_OK, plat::IsDirectory(dir + u"/lists/a/QXCache") ? "yes" : "no");
             plat::File file;
             // An empty file named "plain" is created, so a folder below it cannot be made.
             file.Open(dir + u"/plain", plat::FileAccess::Write, plat::FileCreation::CreateAlways, 0);
             file.Close();
             t.Add("below a file", list->SetPlayListDir(plat::Bstr(dir + u"/plain/sub")));
         }},
        {"save and load", [](IPlayList* list, Transcript& t, const std::u16string& dir) {
             t.Add("folder", list->SetPlayListDir(plat::Bstr(dir + u"/first")));
             t.Add("load before any save", list->Load());
             std::vector<GUID> ids = AddSongs(list, t, 3);
             t.Add("current", list->SetCurrentID(ids[1]));
             ComPtr<ISong> song;
             list->Get(ids[2], song.GetAddressOf());
             // The third song is changed before saving, so Load must bring back its flag, artist
             // and year, not the values AddSongs gave.
             song->SetDefined(0);
             ComPtr<ID3> tag;
             song->GetID3Tag(tag.GetAddressOf());
             tag->SetArtist(nullptr);  // stored as an empty text
             tag->SetYear(2001);
             t.Add("save", list->Save());
             t.Add("delete", list->Delete(ids[0]));
             Walk(list, t, "l");
             // The current id is set to the second song before saving, so the description after
             // load compares which id each object reports as current.
             t.Add("load", list->Load());  // new songs, new ids, the position back at the start
             DescribeList(list, t);
             Walk(list, t, "n");
             // A folder where nothing was saved; the Load below records how each object answers.
             t.Add("other folder", list->SetPlayListDir(plat::Bstr(dir + u"/second")));
             t.Add("load where nothing was saved", list->Load());
             DescribeList(list, t);
             // The same first folder with a trailing slash.
             t.Add("back", list->SetPlayListDir(plat::Bstr(dir + u"/first/")));
             t.Add("clear", list->Clear());
             // The Load after Clear shows whether Clear also changed what is stored.
             t.Add("load after clear", list->Load());
             DescribeList(list, t);
         }},
    };
}

TEST_F(BusFakesMatch, PlayListSongsAndTagsAnswerAsTheServiceObjects) {
    for (const ListCase& c : ListCases()) {
        SCOPED_TRACE(c.name);
        // Two separate temporary folders are used, so files saved by the real object never reach
        // the fake.
        testutil::TempDir forReal, forFake;
        ComPtr<IPlayList> real(KPlayList::Create());
        ComPtr<IPlayList> fake(ipctest::FakePlayList::CreateInstance());
        ASSERT_TRUE(real && fake);
        Transcript fromReal, fromFake;
        c.script(real.Get(), fromReal, forReal.Path());
        c.script(fake.Get(), fromFake, forFake.Path());
        // An empty real transcript would let an empty fake one pass.
        ASSERT_FALSE(fromReal.Str().empty());
        EXPECT_EQ(fromFake.Str(), fromReal.Str());
    }
}

}  // namespace
