// Implementation in progress on main.
