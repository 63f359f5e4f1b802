/*
 * A bare peer on a bus, to be run as some account: it calls the LLDP
 * daemon's methods, tries to take its name, sends a PoeStable of its own, or
 * listens for PoeStable from any sender. Prints one line per outcome.
 *
 *   bus_peer ADDRESS call MEMBER [INTERFACE]  -> "ok" or the error's D-Bus name
 *   bus_peer ADDRESS own                      -> "owned" or the error's D-Bus name
 *   bus_peer ADDRESS emit DECIWATTS [DEST]    -> "sent"
 *   bus_peer ADDRESS listen                   -> "listening NAME", then
 *                                                "signal SENDER BODY" until SIGTERM
 */
#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define NAME "com.vexo.linkneg"
#define PATH "/com/vexo/linknegd"

static void print_error(GError *error)
{
	char *remote = g_dbus_error_get_remote_error(error);
	printf("%s\n", remote ? remote : error->message);
	g_free(remote);
}

/* A round trip to the bus: what this connection sent before is routed. */
static gboolean bus_round_trip(GDBusConnection *bus)
{
	GVariant *reply = g_dbus_connection_call_sync(
		bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
		"GetId", NULL, NULL, G_DBUS_CALL_FLAGS_NONE, -1, NULL, NULL);
	if (reply)
		g_variant_unref(reply);
	return reply != NULL;
}

static void on_signal(GDBusConnection *bus, const char *sender, const char *path,
		      const char *interface, const char *member, GVariant *body, gpointer data)
{
	(void)bus;
	(void)path;
	(void)interface;
	(void)member;
	(void)data;
	char *text = g_variant_print(body, FALSE);
	printf("signal %s %s\n", sender, text);
	fflush(stdout);
	g_free(text);
}

static gboolean on_term(gpointer loop)
{
	g_main_loop_quit(loop);
	return G_SOURCE_REMOVE;
}

int main(int argc, char **argv)
{
	if (argc < 3) {
		fprintf(stderr, "usage: bus_peer ADDRESS call|own|emit|listen ...\n");
		return 2;
	}
	GError *error = NULL;
	GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
		argv[1],
		G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
			G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION,
		NULL, NULL, &error);
	if (!bus) {
		fprintf(stderr, "bus_peer: %s\n", error->message);
		return 1;
	}
	const char *command = argv[2];
	int code = 0;
	if (strcmp(command, "call") == 0 && argc >= 4) {
		const char *interface = argc >= 5 ? argv[4] : NAME;
		GVariant *args = strcmp(argv[3], "SetPoeRequested") == 0 ? g_variant_new("(i)", 255)
									  : NULL;
		GVariant *reply = g_dbus_connection_call_sync(bus, NAME, PATH, interface, argv[3],
							      args, NULL, G_DBUS_CALL_FLAGS_NONE,
							      -1, NULL, &error);
		if (reply) {
			printf("ok\n");
			g_variant_unref(reply);
		} else {
			print_error(error);
		}
	} else if (strcmp(command, "own") == 0) {
		GVariant *reply = g_dbus_connection_call_sync(
			bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
			"RequestName", g_variant_new("(su)", NAME, 4u), G_VARIANT_TYPE("(u)"),
			G_DBUS_CALL_FLAGS_NONE, -1, NULL, &error);
		if (reply) {
			printf("owned\n");
			g_variant_unref(reply);
		} else {
			print_error(error);
		}
	} else if (strcmp(command, "emit") == 0 && argc >= 4) {
		const char *destination = argc >= 5 ? argv[4] : NULL;
		if (!g_dbus_connection_emit_signal(bus, destination, PATH, NAME, "PoeStable",
						   g_variant_new("(i)", atoi(argv[3])), &error) ||
		    !bus_round_trip(bus)) {
			fprintf(stderr, "bus_peer: cannot emit\n");
			code = 1;
		} else {
			printf("sent\n");
		}
	} else if (strcmp(command, "listen") == 0) {
		g_dbus_connection_signal_subscribe(bus, NULL, NAME, "PoeStable", PATH, NULL,
						   G_DBUS_SIGNAL_FLAGS_NONE, on_signal, NULL, NULL);
		if (!bus_round_trip(bus)) {
			fprintf(stderr, "bus_peer: no answer from the bus\n");
			return 1;
		}
		printf("listening %s\n", g_dbus_connection_get_unique_name(bus));
		fflush(stdout);
		GMainLoop *loop = g_main_loop_new(NULL, FALSE);
		g_unix_signal_add(SIGTERM, on_term, loop);
		g_main_loop_run(loop);
		g_main_loop_unref(loop);
	} else {
		fprintf(stderr, "bus_peer: bad command\n");
		code = 2;
	}
	g_clear_error(&error);
	fflush(stdout);
	g_dbus_connection_close_sync(bus, NULL, NULL);
	g_object_unref(bus);
	return code;
}
