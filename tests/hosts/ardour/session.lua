-- The audio-output twin in Ardour's headless Lua tool (ardour7-lua), as a
-- user renders a session without a sound card: the session picks the
-- "None (Dummy)" backend. Run by tests/hosts/ardour_check.sh, which passes:
--   VX_DIR   session folder (must not exist yet)   VX_URI  plugin URI
--   VX_OUT   export folder                         VX_PRESET  export preset id
--   VX_STAGE "create" or "reopen"
-- Prints "check: ..." lines; any failed check ends the run with an error.
-- Indices: set/get_plugin_insert_param and plugin_automation count control
-- ports only (LV2 port index - 2); Evoral.Parameter takes the LV2 index.
local dir, uri = os.getenv("VX_DIR"), os.getenv("VX_URI")
local rate = 48000
local speed = 0 -- the selector's control-port index (LV2 port 2)

local function check(ok, what)
	if not ok then error("FAILED: " .. what) end
	print("check: " .. what)
end

-- Control-port index, value: settings this session gives the plugin.
local settings = { [5] = 1.2, [6] = 1.8, [8] = 7.0 } -- hornAccel, hornBrake, drumBrake

local function plugin_of(route)
	local proc = route:nth_plugin(0)
	check(not proc:isnil(), "the track holds a plugin")
	local pi = proc:to_insert()
	check(pi:plugin(0):get_info().unique_id == uri, "the plugin is " .. uri)
	return proc, pi
end

local function speed_events(proc)
	local al, cl, pd = ARDOUR.LuaAPI.plugin_automation(proc, speed)
	local got = {}
	for ev in cl:events():iter() do
		got[#got + 1] = string.format("%d:%g", ev.when:samples(), ev.value)
	end
	return table.concat(got, " "), al, cl
end
local function selector_control(pi)
	local ac = pi:to_automatable():automation_control(
		Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, 2), false)
	check(not ac:isnil(), "selector automation control")
	return ac
end
local schedule = string.format("0:1 %d:2 %d:0", 2 * rate, 8 * rate)

local stages = {}

function stages.create()
	local s = create_session(dir, "vortalix", rate)
	check(s ~= nil, "session created")
	local tl = Session:new_audio_track(1, 2, nil, 1, "rotors", ARDOUR.PresentationInfo.max_order,
		ARDOUR.TrackMode.Normal, true)
	local track = tl:front()
	local proc = ARDOUR.LuaAPI.new_plugin(Session, uri, ARDOUR.PluginType.LV2, "")
	check(not proc:isnil(), "new_plugin finds the plugin by URI")
	check(track:add_processor_by_index(proc, 0, nil, true) == 0, "plugin inserted")
	local pi = proc:to_insert()
	local plugin = pi:plugin(0)

	-- Presets set the character and leave the selector where it is: with the
	-- engine running, load each preset with the selector on each mode.
	local labels = { "Default", "Slow swell", "Quick tremolo", "Stop at angle" }
	for mode = 0, 2 do
		for _, label in ipairs(labels) do
			check(ARDOUR.LuaAPI.set_plugin_insert_param(pi, speed, mode), "speed set to " .. mode)
			local ps = plugin:preset_by_label(label)
			check(ps and ps.valid, "preset '" .. label .. "' found")
			check(plugin:load_preset(ps), "preset '" .. label .. "' loaded")
			check(ARDOUR.LuaAPI.get_plugin_insert_param(pi, speed) == mode,
				"preset '" .. label .. "' leaves speed at " .. mode)
		end
	end
	-- The last one loaded, "Stop at angle", turned stop mode on and set the
	-- stop angles (control ports 10-12).
	check(ARDOUR.LuaAPI.get_plugin_insert_param(pi, 10) == 1, "stop mode on from the preset")
	check(ARDOUR.LuaAPI.get_plugin_insert_param(pi, 11) == 90, "horn stop angle 90 from the preset")
	check(ARDOUR.LuaAPI.get_plugin_insert_param(pi, 12) == 180, "drum stop angle 180 from the preset")
	for port, value in pairs(settings) do
		check(ARDOUR.LuaAPI.set_plugin_insert_param(pi, port, value), "control " .. port .. " set")
	end
	check(not ARDOUR.LuaAPI.set_plugin_insert_param(pi, 14, 0), "no control port 14")

	-- Automation on the selector: slow, fast at 2 s, stop at 8 s; steps, not
	-- the linear interpolation Ardour gives integer parameters by default.
	local _, al, cl = speed_events(proc)
	cl:set_interpolation(Evoral.InterpolationStyle.Discrete)
	cl:add(Temporal.timepos_t(0), 1, false, true)
	cl:add(Temporal.timepos_t(2 * rate), 2, false, true)
	cl:add(Temporal.timepos_t(8 * rate), 0, false, true)
	local ac = selector_control(pi)
	ac:set_automation_state(ARDOUR.AutoState.Play)
	check(speed_events(proc) == schedule, "selector automation " .. schedule)

	-- The built-in export presets are 16-bit and would clip the 0-10 signal:
	-- the test's own preset points at the 32-bit float format.
	local e = Session:simple_export()
	e:set_name("rotors")
	e:set_folder(os.getenv("VX_OUT"))
	e:set_range(0, 17 * rate)
	check(e:set_preset(os.getenv("VX_PRESET")), "export preset")
	check(e:run_export(), "master bus exported")
	check(Session:save_state("", false, false, false) == 0, "session saved")
end

function stages.reopen()
	local s = load_session(dir, "vortalix")
	check(s ~= nil, "session reopened")
	local track = Session:route_by_name("rotors")
	check(not track:isnil(), "track restored")
	local proc, pi = plugin_of(track)
	for port, value in pairs(settings) do
		check(math.abs(ARDOUR.LuaAPI.get_plugin_insert_param(pi, port) - value) < 1e-6,
			"control " .. port .. " restored")
	end
	check(ARDOUR.LuaAPI.get_plugin_insert_param(pi, 11) == 90, "horn stop angle restored")
	local events = speed_events(proc)
	check(events == schedule, "selector automation restored: " .. events)
	check(selector_control(pi):automation_state() == ARDOUR.AutoState.Play,
		"automation state Play restored")
end

local stage = os.getenv("VX_STAGE")
stages[stage]()
-- Ardour 7.3 crashes more often on closing a session while Lua still
-- holds references into it (the export handle above all): the stage's
-- locals are out of scope here, and collected before the close.
collectgarbage()
print("check: references collected")
close_session()
check(true, stage .. " stage done")
