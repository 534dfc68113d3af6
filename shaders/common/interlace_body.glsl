// Deinterlacing: the fragment entry points of shaders/vulkan/interlace.glsl and
// shaders/opengl/interlace.glsl, which declare v_tex, o_col0, samp0 and ZrH.
#ifdef ps_main0
void ps_main0()
{
	const int field = int(ZrH.x) & 1;
	if ((int(floor(gl_FragCoord.y)) & 1) != field)
		discard;
	o_col0 = texture(samp0, v_tex);
}
#endif

#ifdef ps_main1
void ps_main1()
{
	o_col0 = texture(samp0, v_tex);
}
#endif

#ifdef ps_main2
void ps_main2()
{
	const vec2 line = vec2(0.0, ZrH.y);
	const vec4 c = texture(samp0, v_tex);
	const vec4 above = texture(samp0, v_tex - line);
	const vec4 below = texture(samp0, v_tex + line);
	o_col0 = 0.5 * c + 0.25 * (above + below);
}
#endif

#ifdef ps_main3
// ZrH.z is the height of the whole history, twice the frame height.
void ps_main3()
{
	const int index = int(ZrH.x);
	const int field = index & 1;
	const int bank = (index >> 1) & 1;
	const int frame_height = int(ZrH.z) / 2;
	const int line = int(floor(gl_FragCoord.y)) - bank * frame_height;
	if ((line & 1) != field)
		discard;
	o_col0 = texture(samp0, v_tex);
}
#endif

#ifdef ps_main4
// Line `y` of a bank of the history, column `x`, clamped to the bank.
vec4 history(int bank, int x, int y, int frame_height)
{
	const int yy = clamp(y, 0, frame_height - 1) + bank * frame_height;
	return texelFetch(samp0, ivec2(x, yy), 0);
}

void ps_main4()
{
	const int index = int(ZrH.x);
	const int field = index & 1;
	const int bank = (index >> 1) & 1;
	const int frame_height = max(int(ZrH.z), 1);
	const ivec2 p = ivec2(floor(gl_FragCoord.xy));

	if ((p.y & 1) == field)
	{
		// A line of the field just written.
		o_col0 = history(bank, p.x, p.y, frame_height);
		return;
	}

	// A line of the other field. Its newest copy was written by the previous pass: into this
	// bank when the current field is 1, into the other bank when it is 0.
	const int other_bank = bank ^ 1;
	const int newest_bank = (field == 1) ? bank : other_bank;
	const vec4 woven = history(newest_bank, p.x, p.y, frame_height);

	// The current field's lines above and below (at the top and bottom edges the one there is).
	const int y_up = (p.y > 0) ? p.y - 1 : p.y + 1;
	const int y_down = (p.y + 1 < frame_height) ? p.y + 1 : p.y - 1;

	// Motion: those lines against the same lines two fields ago.
	const vec4 up = history(bank, p.x, y_up, frame_height);
	const vec4 down = history(bank, p.x, y_down, frame_height);
	const vec4 up_old = history(other_bank, p.x, y_up, frame_height);
	const vec4 down_old = history(other_bank, p.x, y_down, frame_height);
	const vec3 change = max(abs(up.rgb - up_old.rgb), abs(down.rgb - down_old.rgb));
	const float motion = max(change.r, max(change.g, change.b));

	const vec4 interpolated = 0.5 * (up + down);
	o_col0 = (motion > ZrH.w) ? interpolated : woven;
}
#endif
