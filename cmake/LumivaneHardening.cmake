# The flags Debian builds its own packages with (dpkg-buildflags with hardening=+all), for the
# release build that the package and `cmake --install` ship: the root helper and the daemon face
# other users and the network. Sanitizer and fuzz builds instrument the same code themselves and
# leave these out (fortified calls would bypass the sanitizers' own checks).
include(CheckCXXCompilerFlag)

# Fortified calls need the optimiser; a Debug build would only warn.
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "lvs_has${flag}" supported)
    check_cxx_compiler_flag(${flag} ${supported})
    if(${supported})
        add_compile_options(${flag})
    endif()
endforeach()
add_link_options(-Wl,-z,relro -Wl,-z,now)
