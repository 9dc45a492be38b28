-- Headless Ardour session steps for the end-to-end test, run by ardour7-lua with the
-- "None (Dummy)" backend (no sound card, no JACK, no display).
--   session.lua create DIR NAME                 new session, one stereo track "take" with a
--                                               two-second recorded region (fades off)
--   session.lua add DIR NAME PLUGIN             insert the LXVST plug-in PLUGIN first on "take"
--   session.lua set DIR NAME INDEX VALUE...     set parameters of that plug-in, save, close the
--                                               session, load it again and show those parameters
--   session.lua show DIR NAME INDEX...          print the plug-in's name, whether it is active
--                                               and those parameters
--   session.lua resave DIR NAME                 load the session and save it again: the plug-in's
--                                               chunk in the file is then what the reloaded
--                                               instance holds
-- Every step saves the session (except show) and prints "step=ok" at the end; any failure
-- raises a Lua error, which makes ardour7-lua report it and leaves "step=ok" unprinted.

local mode, dir, name = arg[1], arg[2], arg[3]
assert(mode and dir and name, "usage: session.lua create|add|set|show|resave DIR NAME ...")

local function check(value, what)
  if value == nil or (type(value) == "userdata" and value.isnil and value:isnil()) then
    error(what)
  end
  return value
end

local function save(s)
  check(s:save_state("", false, false, false, false, false) == 0 or nil, "session not saved")
end

local function first_plugin(s)
  local track = check(s:route_by_name("take"), "no track \"take\" in the session")
  return check(track:nth_plugin(0), "no plug-in on the track")
end

-- Prints what "show" prints of the session's plug-in: its name, whether it is active, and the
-- parameters of the given indices.
local function show(s, indices)
  local proc = first_plugin(s)
  print("plugin=" .. proc:display_name())
  print("active=" .. tostring(proc:active()))
  for _, index in ipairs(indices) do
    print(string.format("param.%d=%.9g", index, ARDOUR.LuaAPI.get_processor_param(proc, index, true)))
  end
end

AudioEngine:set_backend("None (Dummy)", "", "")

if mode == "create" then
  local s = check(create_session(dir, name, 48000), "cannot create the session")
  local tracks = s:new_audio_track(2, 2, nil, 1, "take", ARDOUR.PresentationInfo.max_order,
                                   ARDOUR.TrackMode.Normal, true)
  local track = tracks:front()
  -- Record with the dummy backend: the take's files are replaced by the test signal later,
  -- the region only gives the session its range.
  track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
  s:maybe_enable_record(false)
  s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  sleep(2)
  s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  sleep(0.5)
  track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
  local regions = 0
  for r in track:playlist():region_list():iter() do
    -- Region fades would shape the signal at both ends.
    local a = r:to_audioregion()
    a:set_fade_in_active(false)
    a:set_fade_out_active(false)
    regions = regions + 1
  end
  check(regions > 0 or nil, "nothing was recorded")
  save(s)
elseif mode == "add" then
  local s = check(load_session(dir, name), "cannot load the session")
  local plugin = check(arg[4], "add needs the plug-in name")
  local proc = ARDOUR.LuaAPI.new_plugin(s, plugin, ARDOUR.PluginType.LXVST, "")
  check(proc, "Ardour does not list the VST plug-in \"" .. plugin .. "\"")
  local track = check(s:route_by_name("take"), "no track \"take\" in the session")
  -- Strict I/O: a plug-in with more outputs than the track has channels (Brakkeltron has 16)
  -- feeds the track's two channels from its first two outputs, instead of all its outputs being
  -- spread over the stereo field by the panner.
  track:set_strict_io(true)
  check(track:add_processor_by_index(proc, 0, nil, true) == 0 or nil, "plug-in not inserted")
  save(s)
elseif mode == "set" then
  local s = check(load_session(dir, name), "cannot load the session")
  local proc = first_plugin(s)
  check(arg[5], "set needs INDEX VALUE pairs")
  local indices = {}
  for i = 4, #arg, 2 do
    local index, value = tonumber(arg[i]), tonumber(arg[i + 1])
    check(index and value, "set needs INDEX VALUE pairs")
    check(ARDOUR.LuaAPI.set_processor_param(proc, index, value) or nil, "parameter not set")
    indices[#indices + 1] = index
  end
  save(s)
  -- What "show" prints, of the session loaded again from the file just saved: the session and its
  -- plug-in instance are gone with close_session(), and load_session() makes them anew from the
  -- file, as a start of its own would.
  close_session()
  show(check(load_session(dir, name), "cannot load the saved session again"), indices)
elseif mode == "show" then
  local s = check(load_session(dir, name), "cannot load the session")
  local indices = {}
  for i = 4, #arg do
    indices[#indices + 1] = check(tonumber(arg[i]), "show needs parameter numbers")
  end
  show(s, indices)
elseif mode == "resave" then
  local s = check(load_session(dir, name), "cannot load the session")
  first_plugin(s)
  -- Saving asks the plug-in for its chunk anew.
  save(s)
else
  error("unknown step " .. mode)
end

close_session()
print("step=ok")
quit()
