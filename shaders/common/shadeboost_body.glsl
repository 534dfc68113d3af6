// Shade boost: the fragment stage of shaders/vulkan/shadeboost.glsl and shaders/opengl/shadeboost.glsl,
// which declare v_tex, o_col0, samp0 and params.
void main()
{
	const vec4 c = texture(samp0, v_tex);
	vec3 rgb = c.rgb * params.x;
	rgb = (rgb - 0.5) * params.y + 0.5;
	const float luma = dot(rgb, vec3(0.2126, 0.7152, 0.0722));
	rgb = mix(vec3(luma), rgb, params.z);
	rgb = pow(clamp(rgb, 0.0, 1.0), vec3(1.0 / max(params.w, 0.01)));
	o_col0 = vec4(rgb, c.a);
}
