// libgit2's static archive refers to the Kerberos (GSSAPI) entry points of its HTTP
// "Negotiate" authentication, and Debian ships no static GSSAPI library. vesk only
// reads local repositories and never speaks HTTP, so these entry points are never
// reached; each answers GSS_S_FAILURE so that a call, if one ever came, fails cleanly.
// Linked only into the static executable; other builds use the shared libraries.

extern "C" {

using OM_uint32 = unsigned int;

namespace {
constexpr OM_uint32 kGssFailure = 13u << 16;  // GSS_S_FAILURE

OM_uint32 clear_minor(OM_uint32* minor) {
  if (minor != nullptr) *minor = 0;
  return kGssFailure;
}
}  // namespace

void* GSS_C_NT_HOSTBASED_SERVICE = nullptr;

OM_uint32 gss_delete_sec_context(OM_uint32* minor, void*, void*) { return clear_minor(minor); }
OM_uint32 gss_display_status(OM_uint32* minor, OM_uint32, int, void*, OM_uint32*, void*) {
  return clear_minor(minor);
}
OM_uint32 gss_import_name(OM_uint32* minor, void*, void*, void*) { return clear_minor(minor); }
OM_uint32 gss_indicate_mechs(OM_uint32* minor, void*) { return clear_minor(minor); }
OM_uint32 gss_init_sec_context(OM_uint32* minor, void*, void*, void*, void*, OM_uint32, OM_uint32,
                               void*, void*, void*, void*, OM_uint32*, OM_uint32*) {
  return clear_minor(minor);
}
OM_uint32 gss_release_buffer(OM_uint32* minor, void*) { return clear_minor(minor); }
OM_uint32 gss_release_name(OM_uint32* minor, void*) { return clear_minor(minor); }
OM_uint32 gss_release_oid_set(OM_uint32* minor, void*) { return clear_minor(minor); }

}  // extern "C"
