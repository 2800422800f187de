<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr" sourcelanguage="en">
<context>
    <name>LogWords</name>
    <message>
        <source>Memory allocation failed
</source>
        <translation>L&apos;allocation de mémoire a échoué
</translation>
    </message>
    <message>
        <source>lib usb init failed
</source>
        <translation>libusb n&apos;a pas pu démarrer
</translation>
    </message>
    <message>
        <source>Waiting for %1 in update mode: hold %2 while plugging it in.
</source>
        <translation>En attente de la manette %1 en mode de mise à jour : maintenez %2 en la branchant.
</translation>
    </message>
    <message>
        <source>error occurred: %1</source>
        <translation>une erreur s&apos;est produite : %1</translation>
    </message>
    <message>
        <source>The controller&apos;s bootloader does not fit: %1.
</source>
        <translation>Le chargeur d&apos;amorçage de la manette ne convient pas : %1.
</translation>
    </message>
    <message>
        <source>Detected %1
</source>
        <translation>Manette %1 détectée
</translation>
    </message>
    <message>
        <source>Checking for update...
</source>
        <translation>Recherche d&apos;une mise à jour...
</translation>
    </message>
    <message>
        <source>Net error: %1
</source>
        <translation>Erreur réseau : %1
</translation>
    </message>
    <message>
        <source>%1 port %2: %3
</source>
        <translation>%1 port %2 : %3
</translation>
    </message>
    <message>
        <source>Already version %1</source>
        <translation>Déjà en version %1</translation>
    </message>
    <message>
        <source>Error occured: %1
</source>
        <translation>Une erreur s&apos;est produite : %1
</translation>
    </message>
    <message>
        <source>Downloaded new version %1
</source>
        <translation>Nouvelle version %1 téléchargée
</translation>
    </message>
    <message>
        <source>Programming...
</source>
        <translation>Écriture...
</translation>
    </message>
    <message>
        <source>Successfully programmed
</source>
        <translation>Écriture réussie
</translation>
    </message>
    <message>
        <source>Verifying...
</source>
        <translation>Vérification...
</translation>
    </message>
    <message>
        <source>Verify failed at 0x%1
</source>
        <translation>La vérification a échoué à 0x%1
</translation>
    </message>
    <message>
        <source>Reading the flash...
</source>
        <translation>Lecture de la mémoire flash...
</translation>
    </message>
    <message>
        <source>Saved %1 bytes to %2
</source>
        <translation>%1 octets enregistrés dans %2
</translation>
    </message>
    <message>
        <source>it has no DFU functional descriptor</source>
        <translation>il n&apos;a pas de descripteur fonctionnel DFU</translation>
    </message>
    <message>
        <source>it does not take downloads</source>
        <translation>il n&apos;accepte pas les téléchargements</translation>
    </message>
    <message>
        <source>it does not allow uploads</source>
        <translation>il n&apos;autorise pas les envois</translation>
    </message>
    <message>
        <source>its DFU version is 0x%1, not DfuSe (0x%2)</source>
        <translation>sa version DFU est 0x%1 et non DfuSe (0x%2)</translation>
    </message>
    <message>
        <source>it takes %1-byte transfers, fewer than the %2-byte blocks</source>
        <translation>il accepte des transferts de %1 octets, moins que les blocs de %2 octets</translation>
    </message>
    <message>
        <source>Info block at 0x%1</source>
        <translation>Bloc d&apos;informations à 0x%1</translation>
    </message>
    <message>
        <source>Set address 0x%1</source>
        <translation>Définition de l&apos;adresse 0x%1</translation>
    </message>
    <message>
        <source>Erase at 0x%1</source>
        <translation>Effacement à 0x%1</translation>
    </message>
    <message>
        <source>Block %1 at 0x%2</source>
        <translation>Bloc %1 à 0x%2</translation>
    </message>
    <message>
        <source>the write took longer than the %1 s it may take</source>
        <translation>l&apos;écriture a duré plus que les %1 s permises</translation>
    </message>
    <message>
        <source>%1: %2
</source>
        <translation>%1 : %2
</translation>
    </message>
    <message>
        <source>the controller is gone</source>
        <translation>la manette a disparu</translation>
    </message>
    <message>
        <source>no answer within %1 s</source>
        <translation>pas de réponse en %1 s</translation>
    </message>
    <message>
        <source>the controller stalled the request</source>
        <translation>la manette a bloqué la requête (stall)</translation>
    </message>
    <message>
        <source>USB error %1</source>
        <translation>erreur USB %1</translation>
    </message>
    <message>
        <source>the controller answered state 0x%1, which DFU 1.1 does not have</source>
        <translation>la manette a répondu l&apos;état 0x%1, qui n&apos;existe pas dans DFU 1.1</translation>
    </message>
    <message>
        <source>the controller sent %1 bytes</source>
        <translation>la manette a envoyé %1 octets</translation>
    </message>
    <message>
        <source>the controller answered %1 in %2</source>
        <translation>la manette a répondu %1 dans %2</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Search for device</source>
        <translation>Rechercher l&apos;appareil</translation>
    </message>
    <message>
        <source>Output window...</source>
        <translation>Fenêtre de sortie...</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fermer</translation>
    </message>
    <message>
        <source>Update log</source>
        <translation>Journal de la mise à jour</translation>
    </message>
    <message>
        <source>The steps of the update, one a line</source>
        <translation>Les étapes de la mise à jour, une par ligne</translation>
    </message>
    <message>
        <source>Update progress</source>
        <translation>Progression de la mise à jour</translation>
    </message>
    <message>
        <source>Hold %1 and insert %2</source>
        <translation>Maintenez %1 et branchez votre %2</translation>
    </message>
    <message>
        <source>Do you want to start the update process?</source>
        <translation>Voulez-vous lancer la mise à jour ?</translation>
    </message>
    <message>
        <source>%p%</source>
        <translation>%p%</translation>
    </message>
    <message>
        <source>The window will close when the write has finished: stopping it now would leave the controller half-written.
</source>
        <translation>La fenêtre se fermera à la fin de l&apos;écriture : l&apos;arrêter maintenant laisserait la manette à moitié écrite.
</translation>
    </message>
    <message>
        <source>Save Log…</source>
        <translation>Enregistrer le journal…</translation>
    </message>
    <message>
        <source>Save Log</source>
        <translation>Enregistrer le journal</translation>
    </message>
    <message>
        <source>The log could not be saved.</source>
        <translation>Le journal n&apos;a pas pu être enregistré.</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1 : %2</translation>
    </message>
    <message>
        <source>%1 Update Tool</source>
        <translation>%1 Update Tool</translation>
    </message>
    <message>
        <source>%1 was not found.</source>
        <translation>La manette %1 est introuvable.</translation>
    </message>
    <message>
        <source>Please check that the device is connected and make sure that you hold %1 on the controller when plugging in.</source>
        <translation>Vérifiez que l&apos;appareil est branché et maintenez bien %1 sur la manette en la branchant.</translation>
    </message>
    <message>
        <source>You don&apos;t have enough security privileges.</source>
        <translation>Vous n&apos;avez pas les droits d&apos;accès suffisants.</translation>
    </message>
    <message>
        <source>Please start the application with sudo or add a rule for %1 in /etc/udev/rules.d/.</source>
        <translation>Lancez le programme avec sudo ou ajoutez une règle pour %1 dans /etc/udev/rules.d/.</translation>
    </message>
    <message>
        <source>%1 could not be opened. Error message: %2</source>
        <translation>La manette %1 n&apos;a pas pu être ouverte. Message d&apos;erreur : %2</translation>
    </message>
    <message>
        <source>Error code: %1</source>
        <translation>Code d&apos;erreur : %1</translation>
    </message>
    <message>
        <source>No devices found.</source>
        <translation>Aucun appareil trouvé.</translation>
    </message>
    <message>
        <source>%1 is ready.</source>
        <translation>La manette %1 est prête.</translation>
    </message>
</context>
<context>
    <name>OutcomeWords</name>
    <message>
        <source>The controller stays in update mode: do not unplug it, %1</source>
        <translation>La manette reste en mode de mise à jour : ne la débranchez pas, %1</translation>
    </message>
    <message>
        <source>Nothing was written and the controller restarts with its current firmware. To try again, hold %1 while plugging it in and %2</source>
        <translation>Rien n&apos;a été écrit et la manette redémarre avec son micrologiciel actuel. Pour réessayer, maintenez %1 en la branchant et %2</translation>
    </message>
    <message>
        <source>The new firmware is written and the controller restarts with it.</source>
        <translation>Le nouveau micrologiciel est écrit et la manette redémarre avec lui.</translation>
    </message>
    <message>
        <source>The new firmware is written; as asked, the run stopped there, without reading it back or restarting the controller: unplug it and plug it in again to start the new firmware.</source>
        <translation>Le nouveau micrologiciel est écrit ; comme demandé, l&apos;opération s&apos;est arrêtée là, sans relecture ni redémarrage de la manette : débranchez-la et rebranchez-la pour démarrer le nouveau micrologiciel.</translation>
    </message>
    <message>
        <source>The new firmware is written, but the controller did not confirm the request to restart: unplug it and plug it in again to start the new firmware.</source>
        <translation>Le nouveau micrologiciel est écrit, mais la manette n&apos;a pas confirmé la demande de redémarrage : débranchez-la et rebranchez-la pour démarrer le nouveau micrologiciel.</translation>
    </message>
    <message>
        <source>The controller already has the newest firmware: nothing to do.</source>
        <translation>La manette a déjà le micrologiciel le plus récent : rien à faire.</translation>
    </message>
    <message>
        <source>The tool ran out of memory: close other programs, then %1</source>
        <translation>Le programme manque de mémoire : fermez d&apos;autres programmes, puis %1</translation>
    </message>
    <message>
        <source>USB could not be used: restart the tool, then %1</source>
        <translation>L&apos;USB n&apos;a pas pu être utilisé : redémarrez le programme, puis %1</translation>
    </message>
    <message>
        <source>The update was stopped before anything was written.</source>
        <translation>La mise à jour a été arrêtée avant toute écriture.</translation>
    </message>
    <message>
        <source>This user may not open the controller: install the udev rule 60-quorvex-update-tool.rules and log in at this computer&apos;s seat, or use sudo; then %1</source>
        <translation>Cet utilisateur ne peut pas ouvrir la manette : installez la règle udev 60-quorvex-update-tool.rules et connectez-vous directement sur cet ordinateur, ou utilisez sudo ; puis %1</translation>
    </message>
    <message>
        <source>Another program is using the controller: close it, then %1</source>
        <translation>Un autre programme utilise la manette : fermez-le, puis %1</translation>
    </message>
    <message>
        <source>The controller could not be taken over: unplug it, hold %1 while plugging it in again and %2</source>
        <translation>La manette n&apos;a pas pu être prise en charge : débranchez-la, maintenez %1 en la rebranchant et %2</translation>
    </message>
    <message>
        <source>The controller was disconnected. Hold %1 while plugging it in again and %2</source>
        <translation>La manette a été déconnectée. Maintenez %1 en la rebranchant et %2</translation>
    </message>
    <message>
        <source>The controller stopped answering. %1 If it fails again, unplug it, hold %2 while plugging it in and %3</source>
        <translation>La manette ne répond plus. %1 Si cela échoue encore, débranchez-la, maintenez %2 en la branchant et %3</translation>
    </message>
    <message>
        <source>The controller&apos;s info block could not be read, so the update server was not asked. %1</source>
        <translation>Le bloc d&apos;informations de la manette n&apos;a pas pu être lu, le serveur de mise à jour n&apos;a donc pas été interrogé. %1</translation>
    </message>
    <message>
        <source>Writing the new firmware failed, so it was not started. %1</source>
        <translation>L&apos;écriture du nouveau micrologiciel a échoué, il n&apos;a donc pas été démarré. %1</translation>
    </message>
    <message>
        <source>The update server could not be found: check that this computer is connected to the internet. %1</source>
        <translation>Le serveur de mise à jour est introuvable : vérifiez que cet ordinateur est connecté à Internet. %1</translation>
    </message>
    <message>
        <source>The update server could not be reached or refused the connection. %1</source>
        <translation>Le serveur de mise à jour est injoignable ou a refusé la connexion. %1</translation>
    </message>
    <message>
        <source>The update server did not answer in time. %1</source>
        <translation>Le serveur de mise à jour n&apos;a pas répondu à temps. %1</translation>
    </message>
    <message>
        <source>The update server did not send an update package. %1</source>
        <translation>Le serveur de mise à jour n&apos;a pas envoyé de paquet de mise à jour. %1</translation>
    </message>
    <message>
        <source>The update server reported the error above. %1</source>
        <translation>Le serveur de mise à jour a signalé l&apos;erreur ci-dessus. %1</translation>
    </message>
    <message>
        <source>The update package arrived damaged or incomplete. %1</source>
        <translation>Le paquet de mise à jour est arrivé endommagé ou incomplet. %1</translation>
    </message>
    <message>
        <source>No controller in update mode was found: hold %1 while plugging it in, then try again.</source>
        <translation>Aucune manette en mode de mise à jour n&apos;a été trouvée : maintenez %1 en la branchant, puis réessayez.</translation>
    </message>
    <message>
        <source>The flash read back differs from the new firmware, so it was not started. %1</source>
        <translation>La mémoire flash relue diffère du nouveau micrologiciel, il n&apos;a donc pas été démarré. %1</translation>
    </message>
    <message>
        <source>Reading back refused: this controller does not allow reading its flash.</source>
        <translation>Relecture refusée : cette manette ne permet pas de lire sa mémoire flash.</translation>
    </message>
    <message>
        <source>Reading the flash failed: the controller refused a block. %1</source>
        <translation>La lecture de la mémoire flash a échoué : la manette a refusé un bloc. %1</translation>
    </message>
    <message>
        <source>The controller&apos;s flash was saved; install the file to restore it.</source>
        <translation>La mémoire flash de la manette a été sauvegardée ; installez le fichier pour la restaurer.</translation>
    </message>
    <message>
        <source>The backup file exists or could not be written; nothing was saved.</source>
        <translation>Le fichier de sauvegarde existe déjà ou n&apos;a pas pu être écrit ; rien n&apos;a été sauvegardé.</translation>
    </message>
    <message>
        <source>The controller left update mode and starts its firmware.</source>
        <translation>La manette a quitté le mode de mise à jour et démarre son micrologiciel.</translation>
    </message>
    <message>
        <source>The controller did not leave update mode: unplug it and plug it in again to start its firmware, or %1</source>
        <translation>La manette n&apos;a pas quitté le mode de mise à jour : débranchez-la et rebranchez-la pour démarrer son micrologiciel, ou %1</translation>
    </message>
    <message>
        <source>Nothing was written; the controller stays in update mode.</source>
        <translation>Rien n&apos;a été écrit ; la manette reste en mode de mise à jour.</translation>
    </message>
    <message>
        <source>This controller&apos;s bootloader does not offer what the tool needs, so nothing was sent to it; trying again will not change that.</source>
        <translation>Le chargeur d&apos;amorçage de cette manette n&apos;offre pas ce dont le programme a besoin, rien ne lui a donc été envoyé ; réessayer n&apos;y changera rien.</translation>
    </message>
</context>
<context>
    <name>OutputUtility</name>
    <message>
        <source>click &quot;Search for device&quot; again.</source>
        <translation>cliquez à nouveau sur « Rechercher l&apos;appareil ».</translation>
    </message>
    <message>
        <source>search once more.</source>
        <translation>relancez la recherche.</translation>
    </message>
</context>
<context>
    <name>PackageWords</name>
    <message>
        <source>its image is empty</source>
        <translation>son image est vide</translation>
    </message>
    <message>
        <source>its header announces %1 image bytes, but it holds %2</source>
        <translation>son en-tête annonce %1 octets d&apos;image, mais il en contient %2</translation>
    </message>
    <message>
        <source>its checksum does not match its image</source>
        <translation>sa somme de contrôle ne correspond pas à son image</translation>
    </message>
    <message>
        <source>there is no such file</source>
        <translation>ce fichier n&apos;existe pas</translation>
    </message>
    <message>
        <source>it is not a file</source>
        <translation>ce n&apos;est pas un fichier</translation>
    </message>
    <message>
        <source>it is longer than %1 bytes</source>
        <translation>il dépasse %1 octets</translation>
    </message>
    <message>
        <source>it cannot be read</source>
        <translation>il ne peut pas être lu</translation>
    </message>
    <message>
        <source>it is shorter than the %1-byte header</source>
        <translation>il est plus court que l&apos;en-tête de %1 octets</translation>
    </message>
    <message>
        <source>Not saving to %1: %2</source>
        <translation>Pas d&apos;enregistrement dans %1 : %2</translation>
    </message>
    <message>
        <source>it exists</source>
        <translation>il existe déjà</translation>
    </message>
    <message>
        <source>it cannot be written there</source>
        <translation>il ne peut pas y être écrit</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1 : %2</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Unexpected argument &apos;%1&apos;.</source>
        <translation>Argument inattendu « %1 ».</translation>
    </message>
    <message>
        <source>Updates the firmware of the %1 controller.</source>
        <translation>Met à jour le micrologiciel de la manette %1.</translation>
    </message>
    <message>
        <source>%1: no usable display, so the window cannot open. Run it in a desktop session, or set DISPLAY or WAYLAND_DISPLAY.</source>
        <translation>%1 : aucun affichage utilisable, la fenêtre ne peut donc pas s&apos;ouvrir. Lancez-le dans une session de bureau, ou définissez DISPLAY ou WAYLAND_DISPLAY.</translation>
    </message>
    <message>
        <source>Try --help.</source>
        <translation>Voir --help.</translation>
    </message>
</context>
<context>
    <name>quorvex-update</name>
    <message>
        <source>%1 controller: %2 %3, %4 up to date, %5 failed</source>
        <translation>%1 manette : %2 %3, %4 à jour, %5 en échec</translation>
    </message>
    <message>
        <source>%1 controllers: %2 %3, %4 up to date, %5 failed</source>
        <translation>%1 manettes : %2 %3, %4 à jour, %5 en échec</translation>
    </message>
    <message>
        <source>Waiting for %1 controllers in update mode (%2 so far): hold %3 while plugging one in.</source>
        <translation>En attente de manettes %1 en mode de mise à jour (%2 jusqu&apos;ici) : maintenez %3 en branchant une manette.</translation>
    </message>
    <message>
        <source>Add --force to replace the file.</source>
        <translation>Ajoutez --force pour remplacer le fichier.</translation>
    </message>
    <message>
        <source>This help, or with COMMAND that command&apos;s options.</source>
        <translation>Cette aide, ou avec COMMAND les options de cette commande.</translation>
    </message>
    <message>
        <source>%1 needs a file name as %2</source>
        <translation>%1 attend un nom de fichier comme %2</translation>
    </message>
    <message>
        <source>--quiet and --verbose exclude each other</source>
        <translation>--quiet et --verbose s&apos;excluent mutuellement</translation>
    </message>
    <message>
        <source>Unknown option &apos;%1&apos;.</source>
        <translation>Option inconnue « %1 ».</translation>
    </message>
    <message>
        <source>Unknown options: %1.</source>
        <translation>Options inconnues : %1.</translation>
    </message>
    <message>
        <source>lib usb init failed</source>
        <translation>libusb n&apos;a pas pu démarrer</translation>
    </message>
    <message>
        <source>List the controllers in update mode: port path, serial number, bus and address.</source>
        <translation>Lister les manettes en mode de mise à jour : chemin de port, numéro de série, bus et adresse.</translation>
    </message>
    <message>
        <source>Ask the update server whether a newer firmware exists; writes nothing.</source>
        <translation>Demander au serveur de mise à jour s&apos;il existe un micrologiciel plus récent ; n&apos;écrit rien.</translation>
    </message>
    <message>
        <source>The whole update, as the window does it: ask the update server, write a newer image.</source>
        <translation>La mise à jour complète, comme la fait la fenêtre : interroger le serveur de mise à jour, écrire une image plus récente.</translation>
    </message>
    <message>
        <source>The update package file to write.</source>
        <translation>Le fichier de paquet de mise à jour à écrire.</translation>
    </message>
    <message>
        <source>Write a local update package file, judged as one from the server; no server contact.</source>
        <translation>Écrire un fichier local de paquet de mise à jour, vérifié comme un paquet du serveur ; sans contact avec le serveur.</translation>
    </message>
    <message>
        <source>Read the whole image area of the flash into FILE, an update package that install restores.</source>
        <translation>Lire toute la zone d&apos;image de la mémoire flash dans FILE, un paquet de mise à jour que install restaure.</translation>
    </message>
    <message>
        <source>Make the controller leave update mode and start its firmware.</source>
        <translation>Faire quitter à la manette le mode de mise à jour et démarrer son micrologiciel.</translation>
    </message>
    <message>
        <source>No controller in update mode has the port path or serial number &apos;%1&apos;: &apos;quorvex-update list&apos; shows them.</source>
        <translation>Aucune manette en mode de mise à jour n&apos;a le chemin de port ou le numéro de série « %1 » : « quorvex-update list » les affiche.</translation>
    </message>
    <message>
        <source>%1 controllers are in update mode: choose one with --device ID.</source>
        <translation>%1 manettes sont en mode de mise à jour : choisissez-en une avec --device ID.</translation>
    </message>
    <message>
        <source>%1 controllers in update mode have the serial number &apos;%2&apos;: choose one by its port path with --device ID.</source>
        <translation>%1 manettes en mode de mise à jour ont le numéro de série « %2 » : choisissez-en une par son chemin de port avec --device ID.</translation>
    </message>
    <message>
        <source>Not started: there is no terminal to ask; add --yes.</source>
        <translation>Non commencé : il n&apos;y a pas de terminal pour poser la question ; ajoutez --yes.</translation>
    </message>
    <message>
        <source>verifying</source>
        <translation>vérification</translation>
    </message>
    <message>
        <source>up to date (version %1)</source>
        <translation>à jour (version %1)</translation>
    </message>
    <message>
        <source>update available: version %1, %2 bytes</source>
        <translation>mise à jour disponible : version %1, %2 octets</translation>
    </message>
    <message>
        <source>with an update</source>
        <translation>avec mise à jour</translation>
    </message>
    <message>
        <source>Refused %1: %2; nothing was written.</source>
        <translation>%1 refusé : %2 ; rien n&apos;a été écrit.</translation>
    </message>
    <message>
        <source>The command was stopped; the controller is unchanged.</source>
        <translation>La commande a été arrêtée ; la manette est inchangée.</translation>
    </message>
    <message>
        <source>reading</source>
        <translation>lecture</translation>
    </message>
    <message>
        <source>done</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>done or nothing to do (up to date); check: an update is available</source>
        <translation>fait ou rien à faire (à jour) ; check : une mise à jour est disponible</translation>
    </message>
    <message>
        <source>check: up to date, nothing to write</source>
        <translation>check : à jour, rien à écrire</translation>
    </message>
    <message>
        <source>usage error, several controllers, or no --yes off a terminal</source>
        <translation>erreur d&apos;utilisation, plusieurs manettes, ou pas de --yes hors d&apos;un terminal</translation>
    </message>
    <message>
        <source>no controller in update mode (or none that --device names)</source>
        <translation>aucune manette en mode de mise à jour (ou aucune que --device désigne)</translation>
    </message>
    <message>
        <source>the controller could not be opened, or another program holds it</source>
        <translation>la manette n&apos;a pas pu être ouverte, ou un autre programme la tient</translation>
    </message>
    <message>
        <source>server unreachable, no answer in time, or an answer without a package</source>
        <translation>serveur injoignable, pas de réponse à temps, ou une réponse sans paquet</translation>
    </message>
    <message>
        <source>the server answered with an error number</source>
        <translation>le serveur a répondu par un numéro d&apos;erreur</translation>
    </message>
    <message>
        <source>package damaged or unreadable, nothing written</source>
        <translation>paquet endommagé ou illisible, rien d&apos;écrit</translation>
    </message>
    <message>
        <source>write failed; the controller stays in update mode</source>
        <translation>l&apos;écriture a échoué ; la manette reste en mode de mise à jour</translation>
    </message>
    <message>
        <source>read back differs; the controller stays in update mode</source>
        <translation>la relecture diffère ; la manette reste en mode de mise à jour</translation>
    </message>
    <message>
        <source>the controller does not allow reading its flash</source>
        <translation>la manette ne permet pas de lire sa mémoire flash</translation>
    </message>
    <message>
        <source>the controller failed, went away or did not answer</source>
        <translation>la manette a échoué, a disparu ou n&apos;a pas répondu</translation>
    </message>
    <message>
        <source>the backup file exists or could not be written</source>
        <translation>le fichier de sauvegarde existe déjà ou n&apos;a pas pu être écrit</translation>
    </message>
    <message>
        <source>stopped by Ctrl-C or another stop signal before anything was written</source>
        <translation>arrêté par Ctrl-C ou un autre signal d&apos;arrêt avant toute écriture</translation>
    </message>
    <message>
        <source>the question was answered no; nothing written</source>
        <translation>la réponse à la question a été non ; rien d&apos;écrit</translation>
    </message>
    <message>
        <source>The controller with port path or serial number ID (as list prints them).</source>
        <translation>La manette de chemin de port ou de numéro de série ID (tels que list les affiche).</translation>
    </message>
    <message>
        <source>One JSON object per line: log, trace, progress, controller, result (see the manual page).</source>
        <translation>Un objet JSON par ligne : log, trace, progress, controller, result (voir la page de manuel).</translation>
    </message>
    <message>
        <source>Also tell the server exchange and the DFU requests; twice: every request.</source>
        <translation>Afficher aussi l&apos;échange avec le serveur et les requêtes DFU ; deux fois : chaque requête.</translation>
    </message>
    <message>
        <source>Only errors and the result.</source>
        <translation>Seulement les erreurs et le résultat.</translation>
    </message>
    <message>
        <source>Print the version.</source>
        <translation>Afficher la version.</translation>
    </message>
    <message>
        <source>Do not ask for confirmation; off a terminal, nothing is written without it.</source>
        <translation>Ne pas demander de confirmation ; hors d&apos;un terminal, rien n&apos;est écrit sans cette option.</translation>
    </message>
    <message>
        <source>Wait up to SECONDS for the controller to appear.</source>
        <translation>Attendre la manette jusqu&apos;à SECONDS secondes.</translation>
    </message>
    <message>
        <source>Read the image back after writing it and compare.</source>
        <translation>Relire l&apos;image après l&apos;écriture et comparer.</translation>
    </message>
    <message>
        <source>Replace FILE if it exists.</source>
        <translation>Remplacer FILE s&apos;il existe.</translation>
    </message>
    <message>
        <source>Every controller in update mode at once, each line prefixed with its serial number (or port path), then a summary. Exit status: the first failed controller&apos;s in port order, else 0 (check: 1 when every one is up to date).</source>
        <translation>Toutes les manettes en mode de mise à jour à la fois, chaque ligne précédée de son numéro de série (ou chemin de port), puis un résumé. Code de sortie : celui de la première manette en échec dans l&apos;ordre des ports, sinon 0 (check : 1 quand toutes sont à jour).</translation>
    </message>
    <message>
        <source>Keep running: each controller that comes in update mode once per plugging, its lines prefixed as with --all. Ctrl-C stops waiting, lets writes finish, prints the summary; exit status as with --all, in the order they ended.</source>
        <translation>Continuer : chaque manette qui arrive en mode de mise à jour, une fois par branchement, ses lignes précédées comme avec --all. Ctrl-C arrête l&apos;attente, laisse finir les écritures, affiche le résumé ; code de sortie comme avec --all, dans l&apos;ordre où elles ont fini.</translation>
    </message>
    <message>
        <source>Exit status:</source>
        <translation>Code de sortie :</translation>
    </message>
    <message>
        <source>Commands:</source>
        <translation>Commandes :</translation>
    </message>
    <message>
        <source>Run &apos;%1 COMMAND --help&apos; for a command&apos;s options.</source>
        <translation>Lancez « %1 COMMAND --help » pour les options d&apos;une commande.</translation>
    </message>
    <message>
        <source>Updates the firmware of the %1 controller in update mode (hold %2 while plugging it in).</source>
        <translation>Met à jour le micrologiciel de la manette %1 en mode de mise à jour (maintenez %2 en la branchant).</translation>
    </message>
    <message>
        <source>One of the commands below.</source>
        <translation>Une des commandes ci-dessous.</translation>
    </message>
    <message>
        <source>The command.</source>
        <translation>La commande.</translation>
    </message>
    <message>
        <source>%1 needs one %2</source>
        <translation>%1 attend un %2</translation>
    </message>
    <message>
        <source>%1 takes no argument</source>
        <translation>%1 ne prend pas d&apos;argument</translation>
    </message>
    <message>
        <source>--wait needs a number of seconds</source>
        <translation>--wait attend un nombre de secondes</translation>
    </message>
    <message>
        <source>--device needs a port path or a serial number</source>
        <translation>--device attend un chemin de port ou un numéro de série</translation>
    </message>
    <message>
        <source>--all and --device exclude each other</source>
        <translation>--all et --device s&apos;excluent mutuellement</translation>
    </message>
    <message>
        <source>--all and --watch exclude each other</source>
        <translation>--all et --watch s&apos;excluent mutuellement</translation>
    </message>
    <message>
        <source>--all takes the controllers in update mode now: --watch waits for them</source>
        <translation>--all prend les manettes en mode de mise à jour maintenant : --watch les attend</translation>
    </message>
    <message>
        <source>--watch and --device exclude each other</source>
        <translation>--watch et --device s&apos;excluent mutuellement</translation>
    </message>
    <message>
        <source>%1 needs --yes: there is no question for each controller</source>
        <translation>%1 attend --yes : il n&apos;y a pas de question pour chaque manette</translation>
    </message>
    <message>
        <source>Try &apos;%1 --help&apos;.</source>
        <translation>Voir « %1 --help ».</translation>
    </message>
    <message>
        <source>unknown command &apos;%1&apos;</source>
        <translation>commande inconnue « %1 »</translation>
    </message>
    <message>
        <source>no command given</source>
        <translation>aucune commande donnée</translation>
    </message>
    <message>
        <source>%1%  %2 bytes  %3</source>
        <translation>%1%  %2 octets  %3</translation>
    </message>
    <message>
        <source>progress %1% %2 bytes %3</source>
        <translation>progression %1% %2 octets %3</translation>
    </message>
    <message>
        <source>progress: nothing written or read yet</source>
        <translation>progression : rien d&apos;écrit ni de lu pour l&apos;instant</translation>
    </message>
    <message>
        <source>progress %1</source>
        <translation>progression %1</translation>
    </message>
    <message>
        <source>bytes</source>
        <translation>octets</translation>
    </message>
    <message>
        <source>Write version %1 (%2 bytes) to the controller?</source>
        <translation>Écrire la version %1 (%2 octets) sur la manette ?</translation>
    </message>
    <message>
        <source>quorvex-update will stop when the write has finished: stopping it now would leave the controller half-written.</source>
        <translation>quorvex-update s&apos;arrêtera à la fin de l&apos;écriture : l&apos;arrêter maintenant laisserait la manette à moitié écrite.</translation>
    </message>
    <message>
        <source>Still writing: the write is not cut short; quorvex-update stops when it has finished.</source>
        <translation>Écriture en cours : elle n&apos;est pas interrompue ; quorvex-update s&apos;arrête quand elle est finie.</translation>
    </message>
    <message>
        <source>run the command again.</source>
        <translation>relancez la commande.</translation>
    </message>
    <message>
        <source>run it once more.</source>
        <translation>relancez-la encore une fois.</translation>
    </message>
    <message>
        <source>writing</source>
        <translation>écriture</translation>
    </message>
    <message>
        <source>y</source>
        <comment>the answer yes</comment>
        <translation>o</translation>
    </message>
    <message>
        <source>[y/N]</source>
        <comment>y: the answer yes, N: no</comment>
        <translation>[o/N]</translation>
    </message>
</context>
</TS>
