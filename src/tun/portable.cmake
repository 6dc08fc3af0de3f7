# The parts of tunnel mode that need no Windows headers: built into the
# worker and, in the native tree, into their table tests.
if(NOT TARGET qorl_tun_portable)
  set(_qorl_tun_dir ${CMAKE_CURRENT_LIST_DIR})
  add_library(qorl_tun_portable STATIC
    ${_qorl_tun_dir}/tunnel_argument.cpp
    ${_qorl_tun_dir}/bounded_path.cpp
    ${_qorl_tun_dir}/image_comparison.cpp
    ${_qorl_tun_dir}/environment_entry.cpp
    ${_qorl_tun_dir}/path_attributes.cpp
    ${_qorl_tun_dir}/install_layout.cpp
    ${_qorl_tun_dir}/start_error_class.cpp
    ${_qorl_tun_dir}/staging_name.cpp)
  target_include_directories(qorl_tun_portable PUBLIC ${PROJECT_SOURCE_DIR}/src)
  qorl_warnings(qorl_tun_portable)
endif()
